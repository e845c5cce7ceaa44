// A process held still with SIGSTOP until release() or the object's end
// (SIGCONT), so that what it has started waits at that point: a request
// sent to a held engine waits for its answer, a held daemon cannot end.
//
//   Paused engineHeld(engine.pid);
//   ASSERT_TRUE(engineHeld.held);
#pragma once

#include <csignal>
#include <sys/types.h>

#include "Daemon.h"

struct Paused {
    explicit Paused(pid_t process) : pid(process) { held = kill(pid, SIGSTOP) == 0; }
    ~Paused() { release(); }
    Paused(const Paused&) = delete;
    Paused& operator=(const Paused&) = delete;
    void release() {
        // A held process that has ended since may have left its pid to
        // another test's process.
        if (held && Daemon::alive(pid)) kill(pid, SIGCONT);
        held = false;
    }
    pid_t pid;
    bool held = false;
};
