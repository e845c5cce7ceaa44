// Reaps, in the background, the zombies of processes that became our
// children by adoption (we are a child subreaper under IpcGuard, so every
// daemon a test starts ends up as our child when its launcher exits).
//
// Children that this process forked itself are never reaped here: a fork
// handler reports each one, so a test's own waitpid() always finds its
// child. A child started without fork() (posix_spawn, system()) is reaped
// only after it has been a zombie for a second, which leaves its waiter
// ample time. The reaper thread blocks every signal, so signals meant for
// the test still reach the test's thread.
#pragma once

#include <sys/types.h>

class ZombieReaper {
public:
    // Starts the reaper thread once; call before the tests run.
    static void start();
    // Forgets the children forked so far (each test starts afresh).
    static void forgetForkedChildren();
    // Reaps every ended child at once, forked or adopted.
    static void reapAll();
};
