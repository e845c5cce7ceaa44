#include "PollerControl.h"

#include <csignal>
#include <cstdio>
#include <sys/sem.h>

namespace {

struct RunStatus {
    SharedBool flag{false};
    RunStatus() {
        flag.semaphore.waitOp.sem_flg = SEM_UNDO;
        flag.semaphore.signalOp.sem_flg = SEM_UNDO;
    }
};

void log(const char* line) { std::fprintf(stderr, "%s\n", line); }

}  // namespace

SharedBool& pollerRunStatus() {
    static RunStatus status;
    return status.flag;
}

pid_t PollerControl::start(const std::function<void()>& body) {
    // Set here, not in the child: a "Pinger Update" served before the child
    // first runs must still find a poller to stop, or two would run.
    pollerRunStatus() = true;
    std::fflush(nullptr);
    const pid_t pid = watch_.start(
        [&](const ChildProcess::ParentLink& daemon) {
            std::signal(SIGTERM, SIG_DFL);
            std::signal(SIGINT, SIG_DFL);
            ChildProcess::releaseStopSignals();
            // Its stop policy is in place. The ready note and the link go at
            // once: the flag is the handshake, and the poller outlives its daemon.
            daemon.ready();
            daemon.release();
            body();
        },
        pollIntervalSecs);
    if (pid < 0) pollerRunStatus() = false;
    return pid;
}

void PollerControl::stop() {
    switch (watch_.stop()) {
    case PollerWatch::Stop::Answered:
        log("Poller stopped!");
        break;
    case PollerWatch::Stop::NotRunning:
    case PollerWatch::Stop::Ended:
        log("Poller ended without acknowledging its stop");
        break;
    case PollerWatch::Stop::Killed:
    case PollerWatch::Stop::Running:
        std::fprintf(stderr, "Poller did not stop within %d seconds: killing it\n", PollerWatch::stopBoundSecs);
        break;
    }
    pollerRunStatus() = false;
}

std::string PollerControl::unaskedEnd(pid_t pid, int, int seconds) const {
    return "process " + std::to_string(pid) + " ended without being asked to stop; a new poller starts in " +
           std::to_string(seconds) + " seconds";
}

bool PollerControl::restart() {
    restart_();
    return true;
}

void PollerControl::askStop(const ChildProcess&) { pollerRunStatus() = false; }

bool PollerControl::stopAnswered() const { return pollerRunStatus(); }
