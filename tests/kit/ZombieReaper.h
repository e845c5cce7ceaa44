// Reaps the zombies of processes that became our children by adoption (we
// are a child subreaper under IpcGuard, so every daemon a test starts ends
// up as our child when its launcher exits): a zombie still counts as a
// running process for kill(pid, 0), so a daemon's successor would take it
// for a live first instance.
//
// There is no reaper thread: a test process that forks must have a single
// thread, or a child that allocates may block for good on a lock another
// thread held at the fork (the sanitizers' allocator, malloc's arenas).
// Instead the kit's waits (eventually(), Daemon's waits, the guard after
// each test) call reapAdopted() on the test's own thread.
//
// Children that this process forked itself are never reaped there: a fork
// handler reports each one, so a test's own waitpid() always finds its
// child. A child started without fork() (posix_spawn, system()) is reaped
// only after it has been a zombie for a second, which leaves its waiter
// ample time.
#pragma once

#include <sys/types.h>

class ZombieReaper {
public:
    // Installs the fork handler once; call before the tests run.
    static void start();
    // Forgets the children forked so far (each test starts afresh).
    static void forgetForkedChildren();
    // Reaps the ended children that were adopted, as said above.
    static void reapAdopted();
    // Reaps every ended child at once, forked or adopted.
    static void reapAll();
};
