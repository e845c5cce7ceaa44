#include "PollerControl.h"

#include <csignal>
#include <cstdio>
#include <sys/sem.h>
#include <unistd.h>

#include "PidFd.h"

namespace {

struct RunStatus {
    SharedBool flag{false};
    RunStatus() {
        flag.semaphore.waitOp.sem_flg = SEM_UNDO;
        flag.semaphore.signalOp.sem_flg = SEM_UNDO;
    }
};

// The poller last started by this process or the one it was forked from,
// and its watch.
PidFd poller;
PidFd watch;

void log(const char* line) { std::fprintf(stderr, "%s\n", line); }

enum class Stop { Acknowledged, EndedSilently, TimedOut };

// The handshake checks the flag every second, but wakes as soon as the
// poller ends, so a poller that acknowledged and left costs no full second.
// Without a descriptor only the flag can tell.
Stop awaitStop() {
    for (int waited = 0;; ++waited) {
        if (pollerRunStatus())
            return Stop::Acknowledged;
        if (poller.valid() && poller.waitEnded(0))
            return pollerRunStatus() ? Stop::Acknowledged : Stop::EndedSilently;
        if (waited >= pollerStopSecs)
            return Stop::TimedOut;
        log("WAITING FOR POLLER TO STOP");
        if (poller.valid())
            poller.waitEnded(1000);
        else
            sleep(1);
    }
}

}  // namespace

SharedBool& pollerRunStatus() {
    static RunStatus status;
    return status.flag;
}

void pollerStarted(pid_t pid, pid_t watchPid) {
    // The child cannot have been reaped yet, so the pid is still its own.
    poller = PidFd(pid);
    if (!poller.valid())
        log("ERR: stopPoller() - no process descriptor for the poller, its stop wait cannot see it end");
    watch = watchPid > 0 ? PidFd(watchPid) : PidFd();
}

void stopPoller() {
    watch.signal(SIGKILL);
    watch.waitEnded(1000);
    watch.release();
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
        poller.signal(SIGKILL);
        poller.waitEnded(5000);
        break;
    }
    pollerRunStatus() = false;
    poller.release();
}

void leaveDaemon() {
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    closefrom(3);
}
