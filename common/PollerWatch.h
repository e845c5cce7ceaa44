// A daemon's supervision of its one poller child: start it, notice an end
// that nobody asked for, start it again one polling interval later, stop
// it within a bound, and keep serving while a stopping poller finishes the
// exchange it has in flight. Every poller of every daemon is supervised
// this one way; what differs between them is a Policy.
//
// The watch is driven from the daemon's accept loop: watch() is called
// every watchMs while no request comes (BaseServlet::idle with
// BaseServlet::idleMs returning watchMs). It never blocks: it only looks at
// the child's process descriptor. An unasked end is logged once, as
// "poller ended unexpectedly: " followed by the policy's own words, and
// one interval later the policy's restart() runs.
//
// The Policy says what is the poller's own:
//  - what an unasked end says (unaskedEnd) and whether an end was the
//    child's own choice (endedByChoice: a halt, a failure it logged), which
//    is neither logged nor restarted;
//  - how a restart is made (restart; usually the poller's own start, which
//    calls PollerWatch::start);
//  - what a stop means: how it is asked (askStop: SIGTERM unless the
//    policy has a handshake of its own), whether the child may answer it
//    without ending yet (stopAnswered), whether a child that did not answer
//    within stopBoundSecs is killed or left running (killsLateChild), and
//    whether "WAITING FOR POLLER TO STOP" is logged each second of the wait
//    or once, as the stop is asked (waitLoggedEachSecond).
// What the child runs is the body handed to start(); it installs its own
// stop handling and releases the stop signals (ChildProcess).
//
// Ownership: the object owns the ChildProcess (its process descriptor and
// link) and refers to the policy, which must outlive it. It is neither
// copied nor moved. Across fork: a holder forked from the one that started
// the child (a daemon forked from its launcher) keeps using its copy to
// watch and stop that child. A request child calls releaseInChild() and
// uses its copy no further; the poller itself must not use its copy (it
// would signal or restart the daemon's poller).
// Exit statuses are collected through ChildProcess::reap whenever the
// child has ended, so a holder that does not ignore SIGCHLD keeps no zombie.
//
// Not for threads: one thread of one process drives it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "ChildProcess.h"

class PollerWatch {
public:
    // How often an idle daemon looks at its poller.
    static constexpr int watchMs = 250;
    // How long a stop waits for the child's answer or end, and how long a
    // begun stop keeps the daemon settling. Bounded, because the poller may
    // be waiting for a transaction that needs this very daemon.
    static constexpr int stopBoundSecs = 10;

    // How a stop ended.
    enum class Stop {
        NotRunning,  // there was no child running
        Answered,    // the child answered (policy's stopAnswered)
        Ended,       // the child ended without answering
        Killed,      // the bound passed; the child was killed
        Running,     // the bound passed; the child was left running
    };

    class Policy {
    public:
        virtual ~Policy() = default;
        // The words after "poller ended unexpectedly: " for the child `pid`
        // that ended unasked with `status` (ChildProcess::reap's value: the
        // exit code, 128 plus a signal, -1 when not known here); it starts
        // again in `seconds`.
        virtual std::string unaskedEnd(pid_t pid, int status, int seconds) const = 0;
        // One interval after an unasked end: starts the poller again,
        // normally through PollerWatch::start. Runs inside watch(), in the
        // daemon's accept loop: it handles its own failures and never
        // throws. False when the poller did not start and the watch should
        // try again one interval later.
        virtual bool restart() = 0;
        // The child that just ended chose to (it cleared its own flag, say):
        // no log line, no restart.
        virtual bool endedByChoice() const { return false; }
        // Asks the running child to stop.
        virtual void askStop(const ChildProcess& child) { child.terminate(); }
        // The child has answered the stop (a handshake) and ends now.
        virtual bool stopAnswered() const { return false; }
        // A child that neither answered nor ended within the bound is killed.
        virtual bool killsLateChild() const { return true; }
        // "WAITING FOR POLLER TO STOP" is logged each second of the wait,
        // not only once as the stop is asked.
        virtual bool waitLoggedEachSecond() const { return false; }
    };

    explicit PollerWatch(Policy& policy) : policy_(policy) {}
    PollerWatch(const PollerWatch&) = delete;
    PollerWatch& operator=(const PollerWatch&) = delete;

    // Forks `body` as the poller (ChildProcess::start, with `keep`) and
    // watches it; an unasked end restarts it after `intervalSecs`. Returns
    // the child's pid, or -1 when the fork failed (nothing is watched).
    // REQUIRES: no earlier child running (stop() first): it would be let go
    // unwatched.
    pid_t start(const std::function<void(const ChildProcess::ParentLink&)>& body, int intervalSecs,
                const std::vector<int>& keep = {});

    // Between requests: logs an unasked end and runs the restart when its
    // time has come. Never blocks (the restart itself may).
    void watch();

    // Stops the child: nothing more is watched or restarted; the policy asks
    // the child to stop; the wait ends when the child ends or answers, or
    // after stopBoundSecs, when a late child is killed (and waited for up to
    // the bound again) or left running. A child that ended is collected and
    // let go; one left running is still held (running() stays true).
    Stop stop();

    // Begins a stop without waiting for it, for "Terminate" while the child
    // may be waiting for an exchange this daemon has still to serve: the
    // policy asks the child to stop, nothing more is watched or restarted,
    // and settling() says how long to go on serving.
    void beginStop();
    // After beginStop(): true while the child runs and stopBoundSecs have
    // not passed. The first false answer after a begun stop sets `how` to
    // Ended (the child was collected and let go) or Running (the bound
    // passed; the child is neither killed nor let go); every other call
    // sets NotRunning.
    bool settling(Stop& how);
    // Ends a stop begun by beginStop() once its bound has passed at the
    // latest: waits for what is left of the bound (none after settling()
    // said Running), then a child still running is killed when the policy
    // kills late children (and waited for up to the bound again), and an
    // ended one is collected and let go. Returns NotRunning when no child
    // was held (settling() collected it already). Without a begun stop it
    // is stop().
    Stop endStop();
    // beginStop() was called and no stop, start or endStop() since.
    bool stopBegun() const { return stopBegun_; }
    // After a stop that left the child running (Stop::Running): lets go of
    // it without a signal, so that a new child may start beside it. Its
    // link hangs up, so a child that ends once its holder is gone ends when
    // its own work allows; its end is neither logged nor restarted, only
    // collected by a later watch() when it is this process's child.
    void letGo();

    // In a request child forked from the holder: lets go of this copy of
    // the child's process descriptor and link without a signal, so that the
    // child sees its holder gone as soon as the holder ends, whatever
    // request children still run. This copy watches, restarts and stops
    // nothing from then on.
    void releaseInChild();

    // The child started last still runs (also one left running by a stop).
    bool running() const { return child_.running(); }
    pid_t pid() const { return child_.pid(); }

private:
    using Clock = std::chrono::steady_clock;

    // Waits for the child's end or answer, turn by turn, at most the bound.
    Stop awaitStop();
    // Collects the ended child and lets it go.
    void collect();
    // Collects the children let go of that have ended since.
    void collectLetGo();
    // Nothing is watched, restarted, settled or stopping from here on.
    void unwatch();
    // After a wait that ended as `how`: a child still running is killed
    // when the policy says so; every ended one is collected.
    Stop killIfLate(Stop how);

    Policy& policy_;
    ChildProcess child_;
    int intervalSecs_ = 0;
    // A child runs that nobody has asked to stop.
    bool watched_ = false;
    bool restartPending_ = false;
    Clock::time_point restartAt_;
    // A begun stop not yet reported by settling().
    bool settlingStop_ = false;
    Clock::time_point settleUntil_;
    // A begun stop not yet ended by endStop(), stop() or a new start.
    bool stopBegun_ = false;
    // Children let go of while running, still to be collected.
    std::vector<pid_t> letGo_;
};
