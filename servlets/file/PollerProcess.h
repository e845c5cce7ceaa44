// The poller child of the file connector, tracked through a process
// descriptor (pidfd) so that whoever holds this object can signal it and
// wait for its end for a bounded time, also when it is not the poller's
// parent (the poller started at launch is the launcher's child and lives on
// under the daemon, which inherits this object).
//
// start() forks with SIGTERM and SIGINT blocked and takes the descriptor
// before the child may end, so the descriptor always names this child,
// never a recycled pid. In the child the two signals stay blocked: the
// body installs its own handler and then unblocks them, so the framework's
// SIGTERM handler (which removes the program's semaphores) never runs in
// the poller. The child closes every inherited descriptor above standard
// error (the daemon's listening socket, the connection being served, older
// descriptors), runs the body and ends with _exit(0).
//
// Owns the descriptor; a copy made by fork shares it and may use it.
#pragma once

#include <functional>
#include <sys/types.h>

#include "PidFd.h"

class PollerProcess {
public:
    PollerProcess() = default;
    PollerProcess(const PollerProcess&) = delete;
    PollerProcess& operator=(const PollerProcess&) = delete;

    // The child's pid, or -1 when the fork failed. `body` runs only in the
    // child; its exceptions are the caller's to catch inside it.
    pid_t start(const std::function<void()>& body);
    // The last poller has not ended yet.
    bool running() const;
    // Sends SIGTERM to a running poller.
    void terminate() const;
    // Waits up to `seconds` for the poller to end; true when it has.
    bool waitEnded(int seconds) const;

private:
    PidFd process_;
};
