#include "PollerControl.h"

#include <csignal>
#include <cstdio>
#include <sys/sem.h>

#include "ChildProcess.h"

namespace {

struct RunStatus {
    SharedBool flag{false};
    RunStatus() {
        flag.semaphore.waitOp.sem_flg = SEM_UNDO;
        flag.semaphore.signalOp.sem_flg = SEM_UNDO;
    }
};

// The poller last started by this process or by the launcher it was forked
// from. `watched` while nobody has asked it to stop.
ChildProcess poller;
bool watched = false;

void log(const char* line) { std::fprintf(stderr, "%s\n", line); }

enum class Stop { Acknowledged, EndedSilently, TimedOut };

// The handshake checks the flag every second, but wakes as soon as the
// poller ends, so a poller that acknowledged and left costs no full second.
Stop awaitStop() {
    for (int waited = 0;; ++waited) {
        if (pollerRunStatus()) return Stop::Acknowledged;
        if (!poller.running()) return pollerRunStatus() ? Stop::Acknowledged : Stop::EndedSilently;
        if (waited >= pollerStopSecs) return Stop::TimedOut;
        log("WAITING FOR POLLER TO STOP");
        poller.waitEnded(1000);
    }
}

}  // namespace

SharedBool& pollerRunStatus() {
    static RunStatus status;
    return status.flag;
}

pid_t startPollerChild(const std::function<void()>& body) {
    // Set here, not in the child: a "Pinger Update" served before the child
    // first runs must still find a poller to stop, or two would run.
    pollerRunStatus() = true;
    std::fflush(nullptr);
    const pid_t pid = poller.start([&](const ChildProcess::ParentLink& daemon) {
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
        ChildProcess::releaseStopSignals();
        // Its stop policy is in place. The ready note and the link go at
        // once: the flag is the handshake, and the poller outlives its daemon.
        daemon.ready();
        daemon.release();
        body();
    });
    watched = pid > 0;
    if (pid < 0) pollerRunStatus() = false;
    return pid;
}

void stopPoller() {
    watched = false;
    pollerRunStatus() = false;
    switch (awaitStop()) {
    case Stop::Acknowledged:
        // It ends right after acknowledging; waiting keeps one poller at a time.
        poller.waitEnded(1000);
        log("Poller stopped!");
        break;
    case Stop::EndedSilently:
        log("Poller ended without acknowledging its stop");
        break;
    case Stop::TimedOut:
        std::fprintf(stderr, "Poller did not stop within %d seconds: killing it\n", pollerStopSecs);
        poller.kill();
        poller.waitEnded(5000);
        break;
    }
    pollerRunStatus() = false;
    poller.release();
}

pid_t pollerEndedUnasked() {
    if (!watched || poller.running()) return 0;
    watched = false;
    return poller.pid();
}
