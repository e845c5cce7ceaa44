// A daemon's watch over its poller child, driven as the accept loop's idle
// hook drives it: an unasked end is logged once and restarted one interval
// later, an asked stop is not, a child deaf to SIGTERM is stopped within
// the bound, a begun stop keeps the daemon settling until the child ends,
// and a request child's copy keeps no hold on the poller.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "Eventually.h"
#include "PollerWatch.h"

namespace {

using Clock = std::chrono::steady_clock;

// A poller that runs until its parent lets go of it.
void runUntilParentGone(const ChildProcess::ParentLink& parent) {
    ChildProcess::releaseStopSignals();
    parent.ready();
    while (!parent.waitParentGone(60000)) {}
}

// A poller deaf to SIGTERM.
void ignoreStop(const ChildProcess::ParentLink& parent) {
    std::signal(SIGTERM, SIG_IGN);
    runUntilParentGone(parent);
}

void noteStop(int) {}

// A poller that, asked to stop, still finishes its exchange in flight: it
// ends once the test closes the write end of `inFlight`.
int inFlight[2] = {-1, -1};
void finishExchangeFirst(const ChildProcess::ParentLink& parent) {
    std::signal(SIGTERM, noteStop);
    ChildProcess::releaseStopSignals();
    parent.ready();
    char c;
    while (read(inFlight[0], &c, 1) != 0) {}
}

class Recorder : public PollerWatch::Policy {
public:
    std::string unaskedEnd(pid_t pid, int status, int seconds) const override {
        ++ends;
        endNoticed = Clock::now();
        return "process " + std::to_string(pid) + " status " + std::to_string(status) + " again in " +
               std::to_string(seconds);
    }
    bool restart() override {
        ++restarts;
        restartedAt = Clock::now();
        if (failedRestarts > 0) {
            --failedRestarts;
            return false;
        }
        return watch.start(runUntilParentGone, interval) > 0;
    }
    bool endedByChoice() const override {
        ++choicesAsked;
        return byChoice;
    }
    void askStop(const ChildProcess& child) override {
        child.terminate();
        if (endsAtAsk) child.waitEnded(10000);
    }
    bool killsLateChild() const override { return kills; }
    bool waitLoggedEachSecond() const override { return eachSecond; }

    PollerWatch watch{*this};
    int interval = 0;
    bool byChoice = false;
    bool kills = true;
    bool eachSecond = false;
    // The child has ended by the time the ask returns.
    bool endsAtAsk = false;
    int failedRestarts = 0;
    mutable int ends = 0;
    mutable int choicesAsked = 0;
    int restarts = 0;
    mutable Clock::time_point endNoticed;
    Clock::time_point restartedAt;
};

// The accept loop's idle turns, until `done` holds.
template <typename Pred>
bool watchUntil(PollerWatch& watch, Pred done, int timeoutMs = 20000) {
    return eventually(
        [&] {
            watch.watch();
            return done();
        },
        timeoutMs);
}

class PollerWatchTest : public testing::Test {
protected:
    void TearDown() override { policy.watch.stop(); }

    pid_t startPoller(void (*body)(const ChildProcess::ParentLink&)) {
        const pid_t pid = policy.watch.start(body, policy.interval);
        EXPECT_GT(pid, 0);
        return pid;
    }

    Recorder policy;
};

TEST_F(PollerWatchTest, AnUnaskedEndIsLoggedOnceAndRestartedOneIntervalLater) {
    policy.interval = 1;
    testing::internal::CaptureStderr();
    const pid_t first = startPoller(runUntilParentGone);
    kill(first, SIGKILL);
    const bool restarted = watchUntil(policy.watch, [&] { return policy.restarts == 1; });
    const std::string log = testing::internal::GetCapturedStderr();

    ASSERT_TRUE(restarted);
    EXPECT_EQ(occurrences(log, "poller ended unexpectedly: "), 1u) << log;
    EXPECT_NE(log.find("poller ended unexpectedly: process " + std::to_string(first) + " status 137 again in 1\n"),
              std::string::npos)
        << log;
    EXPECT_GE(policy.restartedAt - policy.endNoticed, std::chrono::seconds(1));
    EXPECT_TRUE(policy.watch.running());
    EXPECT_NE(policy.watch.pid(), first);
}

// A restart that failed is tried again; the end was logged once.
TEST_F(PollerWatchTest, AFailedRestartIsTriedAgain) {
    policy.failedRestarts = 2;
    testing::internal::CaptureStderr();
    kill(startPoller(runUntilParentGone), SIGKILL);
    const bool restarted = watchUntil(policy.watch, [&] { return policy.restarts == 3; });
    const std::string log = testing::internal::GetCapturedStderr();

    ASSERT_TRUE(restarted);
    EXPECT_TRUE(policy.watch.running());
    EXPECT_EQ(policy.ends, 1);
    EXPECT_EQ(occurrences(log, "poller ended unexpectedly: "), 1u) << log;
}

// Neither an asked stop nor an end the child chose is logged or restarted;
// with no interval, a restart would come at the next idle turn.
TEST_F(PollerWatchTest, AnAskedStopOrAnEndByChoiceIsNotRestarted) {
    for (bool asked : {true, false}) {
        SCOPED_TRACE(asked ? "asked stop" : "end by choice");
        policy.byChoice = !asked;
        policy.choicesAsked = 0;
        const pid_t pid = startPoller(runUntilParentGone);
        if (asked) {
            EXPECT_EQ(policy.watch.stop(), PollerWatch::Stop::Ended);
        } else {
            kill(pid, SIGKILL);
            ASSERT_TRUE(watchUntil(policy.watch, [&] { return policy.choicesAsked == 1; }));
        }
        for (int turn = 0; turn < 5; ++turn) policy.watch.watch();
        EXPECT_EQ(policy.restarts, 0);
        EXPECT_EQ(policy.ends, 0);
        EXPECT_FALSE(policy.watch.running());
    }
}

// A child that ends the moment it is asked still has its stop logged.
TEST_F(PollerWatchTest, AStopIsLoggedOnceAsItIsAsked) {
    policy.endsAtAsk = true;
    startPoller(runUntilParentGone);
    testing::internal::CaptureStderr();
    const PollerWatch::Stop outcome = policy.watch.stop();
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(outcome, PollerWatch::Stop::Ended);
    EXPECT_EQ(occurrences(log, "WAITING FOR POLLER TO STOP\n"), 1u) << log;
}

struct LateChild {
    const char* name;
    bool kills;
    bool eachSecond;
    PollerWatch::Stop outcome;
    size_t waitingLines;
};

class PollerWatchLateStop : public PollerWatchTest, public testing::WithParamInterface<LateChild> {};

// The wait is bounded whatever the child does: killed after the bound, or
// left running (and still held) where the policy says so.
TEST_P(PollerWatchLateStop, AChildDeafToTheStopIsDealtWithWithinTheBound) {
    const LateChild c = GetParam();
    policy.kills = c.kills;
    policy.eachSecond = c.eachSecond;
    // A stop sent before the child ignores it is held pending, and dropped
    // when it does.
    const pid_t pid = startPoller(ignoreStop);
    testing::internal::CaptureStderr();
    const auto began = Clock::now();
    const PollerWatch::Stop outcome = policy.watch.stop();
    const auto took = Clock::now() - began;
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(outcome, c.outcome);
    EXPECT_LT(took, std::chrono::seconds(PollerWatch::stopBoundSecs + 5));
    EXPECT_EQ(occurrences(log, "WAITING FOR POLLER TO STOP\n"), c.waitingLines) << log;
    EXPECT_EQ(policy.watch.running(), !c.kills);
    kill(pid, SIGKILL);
    EXPECT_TRUE(eventually([&] { return !policy.watch.running(); }, 10000));
}

INSTANTIATE_TEST_SUITE_P(Policies, PollerWatchLateStop,
                         testing::Values(LateChild{"Killed", true, false, PollerWatch::Stop::Killed, 1},
                                         LateChild{"LeftRunning", false, true, PollerWatch::Stop::Running, 10}),
                         [](const testing::TestParamInfo<LateChild>& info) { return info.param.name; });

TEST_F(PollerWatchTest, SettlingLastsUntilTheStoppedChildEnds) {
    ASSERT_EQ(pipe(inFlight), 0);
    ASSERT_GT(policy.watch.start(finishExchangeFirst, policy.interval, {inFlight[0]}), 0);
    PollerWatch::Stop how = PollerWatch::Stop::Killed;
    EXPECT_FALSE(policy.watch.settling(how));
    EXPECT_EQ(how, PollerWatch::Stop::NotRunning);

    policy.watch.beginStop();
    EXPECT_TRUE(policy.watch.settling(how));
    close(inFlight[1]);  // the exchange in flight is answered
    EXPECT_TRUE(eventually([&] { return !policy.watch.settling(how); }, 10000));
    EXPECT_EQ(how, PollerWatch::Stop::Ended);
    EXPECT_FALSE(policy.watch.settling(how));
    EXPECT_EQ(how, PollerWatch::Stop::NotRunning);
    close(inFlight[0]);
}

// A child left running by a stop is let go: a new one starts beside it, and
// its own end later is neither logged nor restarted, only collected, so the
// daemon keeps no zombie.
TEST_F(PollerWatchTest, AChildLetGoEndsByItselfAndIsCollected) {
    ASSERT_EQ(pipe(inFlight), 0);
    const pid_t old = policy.watch.start(finishExchangeFirst, policy.interval, {inFlight[0]});
    ASSERT_GT(old, 0);
    close(inFlight[0]);
    policy.watch.letGo();
    EXPECT_FALSE(policy.watch.running());
    const pid_t next = startPoller(runUntilParentGone);
    EXPECT_NE(next, old);
    EXPECT_EQ(kill(old, 0), 0) << "the child let go still runs";

    close(inFlight[1]);  // its exchange in flight is answered
    EXPECT_TRUE(watchUntil(policy.watch, [&] { return kill(old, 0) != 0; })) << "not collected";
    EXPECT_EQ(policy.ends, 0);
    EXPECT_EQ(policy.restarts, 0);
    EXPECT_TRUE(policy.watch.running());
    EXPECT_EQ(policy.watch.pid(), next);
}

// A daemon that ends while one of its request children still runs: the
// poller, which ends once its daemon is gone, must see that at once.
TEST_F(PollerWatchTest, ARequestChildsReleasedCopyKeepsNoHoldOnThePoller) {
    int pollerEnded[2];
    int requestServed[2];
    ASSERT_EQ(pipe(pollerEnded), 0);
    ASSERT_EQ(pipe(requestServed), 0);
    const pid_t daemon = fork();
    ASSERT_GE(daemon, 0);
    if (daemon == 0) {
        close(pollerEnded[0]);
        close(requestServed[1]);
        const bool started = policy.watch.start(runUntilParentGone, policy.interval, {pollerEnded[1]}) > 0;
        close(pollerEnded[1]);
        if (started && fork() == 0) {
            policy.watch.releaseInChild();
            char c;
            while (read(requestServed[0], &c, 1) > 0) {}
            _exit(0);
        }
        _exit(started ? 0 : 1);
    }
    close(pollerEnded[1]);
    close(requestServed[0]);
    int status = -1;
    waitpid(daemon, &status, 0);
    pollfd ended{pollerEnded[0], POLLIN, 0};
    const int ready = poll(&ended, 1, 10000);
    close(requestServed[1]);
    close(pollerEnded[0]);

    EXPECT_EQ(status, 0);
    EXPECT_EQ(ready, 1) << "the poller still runs beside the request child";
}

}  // namespace
