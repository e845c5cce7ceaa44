#include "PollerWatch.h"

#include <algorithm>
#include <cstdio>
#include <sys/wait.h>

namespace {

// A child that answered a stop ends right after; waiting for that keeps
// one poller at a time.
const int answeredEndMs = 1000;

void logWaiting() { std::fprintf(stderr, "WAITING FOR POLLER TO STOP\n"); }

}  // namespace

pid_t PollerWatch::start(const std::function<void(const ChildProcess::ParentLink&)>& body, int intervalSecs,
                         const std::vector<int>& keep) {
    unwatch();
    const pid_t pid = child_.start(body, keep);
    watched_ = pid > 0;
    intervalSecs_ = intervalSecs;
    return pid;
}

void PollerWatch::watch() {
    collectLetGo();
    if (restartPending_) {
        if (Clock::now() < restartAt_) return;
        restartPending_ = false;
        if (!policy_.restart()) {
            restartPending_ = true;
            restartAt_ = Clock::now() + std::chrono::seconds(intervalSecs_);
        }
        return;
    }
    if (!watched_ || child_.running()) return;
    watched_ = false;
    const pid_t pid = child_.pid();
    const int status = child_.reap();
    child_.release();
    if (policy_.endedByChoice()) return;
    std::fprintf(stderr, "poller ended unexpectedly: %s\n", policy_.unaskedEnd(pid, status, intervalSecs_).c_str());
    restartPending_ = true;
    restartAt_ = Clock::now() + std::chrono::seconds(intervalSecs_);
}

PollerWatch::Stop PollerWatch::stop() {
    unwatch();
    if (!child_.running()) {
        collect();
        return Stop::NotRunning;
    }
    policy_.askStop(child_);
    // Logged once as the stop is asked, so also a child that ends at once
    // has its line.
    if (!policy_.waitLoggedEachSecond()) logWaiting();
    Stop how = awaitStop();
    if (how == Stop::Answered) child_.waitEnded(answeredEndMs);
    return killIfLate(how);
}

PollerWatch::Stop PollerWatch::killIfLate(Stop how) {
    if (how == Stop::Running && policy_.killsLateChild()) {
        child_.kill();
        child_.waitEnded(stopBoundSecs * 1000);
        how = Stop::Killed;
    }
    if (how != Stop::Running) collect();
    return how;
}

// The answer is looked for once a second; the child's end wakes the wait
// at once.
PollerWatch::Stop PollerWatch::awaitStop() {
    for (int turn = 0;; ++turn) {
        if (policy_.stopAnswered()) return Stop::Answered;
        if (!child_.running()) return policy_.stopAnswered() ? Stop::Answered : Stop::Ended;
        if (turn >= stopBoundSecs) return Stop::Running;
        if (policy_.waitLoggedEachSecond()) logWaiting();
        child_.waitEnded(1000);
    }
}

void PollerWatch::beginStop() {
    unwatch();
    stopBegun_ = true;
    if (!child_.running()) return;
    policy_.askStop(child_);
    logWaiting();
    settlingStop_ = true;
    settleUntil_ = Clock::now() + std::chrono::seconds(stopBoundSecs);
}

bool PollerWatch::settling(Stop& how) {
    how = Stop::NotRunning;
    if (!settlingStop_) return false;
    if (!child_.running()) {
        settlingStop_ = false;
        collect();
        how = Stop::Ended;
        return false;
    }
    if (Clock::now() < settleUntil_) return true;
    settlingStop_ = false;
    how = Stop::Running;
    return false;
}

PollerWatch::Stop PollerWatch::endStop() {
    if (!stopBegun_) return stop();
    unwatch();
    if (child_.pid() <= 0) return Stop::NotRunning;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(settleUntil_ - Clock::now()).count();
    return killIfLate(child_.waitEnded(static_cast<int>(std::max<long long>(left, 0))) ? Stop::Ended : Stop::Running);
}

void PollerWatch::releaseInChild() {
    unwatch();
    child_.release();
}

void PollerWatch::letGo() {
    if (child_.pid() > 0) letGo_.push_back(child_.pid());
    unwatch();
    child_.release();
}

// By pid: a child that has not been waited for keeps its pid, so the
// number cannot name another process meanwhile. A pid that is not this
// process's child (or was collected already, SIGCHLD ignored) is dropped.
void PollerWatch::collectLetGo() {
    letGo_.erase(
        std::remove_if(letGo_.begin(), letGo_.end(), [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; }),
        letGo_.end());
}

void PollerWatch::unwatch() { watched_ = restartPending_ = settlingStop_ = stopBegun_ = false; }

// Only a child that has ended is collected: reap() would wait for one
// that runs.
void PollerWatch::collect() {
    if (child_.waitEnded(0)) child_.reap();
    child_.release();
}
