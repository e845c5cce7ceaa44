// "Terminate" while transactions are open in a servlet: the daemon answers
// at once, then serves the end of every transaction it has begun, and only
// that, for at most ten seconds, closing as soon as none is open. The test
// servlet runs as real processes; the test plays the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "Files.h"
#include "PersistStream.h"
#include "ServletHarness.h"

namespace {

using Map = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

const std::string failed = "ERR: ServletRunnerProc::processMsg() - ";
// The settle's bound, and what is clearly less than it on a busy machine.
const auto bound = std::chrono::seconds(10);
const auto wellWithinBound = std::chrono::seconds(8);
// What the daemon takes after the settle before its pid file goes: the
// second it leaves its request children, and a margin. Not stretched for a
// busy machine: the daemon keeps the time itself.
const auto afterSettle = std::chrono::seconds(1) + std::chrono::seconds(3);

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class TerminateSettle : public testing::Test {
protected:
    void start(const std::vector<std::string>& openBeforeStart = {}) {
        if (!openBeforeStart.empty()) {
            PersistStream out(s.tidPath(), std::ios::out);
            out << openBeforeStart;
            out.close();
        }
        s.startEngine();
        s.startServlet();
        ASSERT_TRUE(s.waitDaemon()) << s.output();
    }

    void TearDown() override {
        EXPECT_TRUE(s.daemonGone(ServletHarness::kStopWaitMs));
        EXPECT_FALSE(Files::exists(s.pidPath()));
        EXPECT_TRUE(semaphoreSetsAre(0));
    }

    Map call(Map m) {
        m.emplace("sysClientId", "engine");
        return s.request(m);
    }
    Map bracket(const std::string& method, const std::string& id) {
        return call({{"sysMethod", method}, {"sysTransaction", id}});
    }
    // "Terminate", answered at once; the time it was answered.
    Clock::time_point terminate() {
        EXPECT_EQ(call({{"sysRequest", "Terminate"}, {"sysReply", "True"}})["sysResultStatus"], "0");
        return Clock::now();
    }

    ServletHarness s{"TestServlet"};
};

class EachEnd : public TerminateSettle, public testing::WithParamInterface<std::string> {};

// Each way a transaction ends is served after "Terminate"; the daemon then
// closes without waiting out the bound.
TEST_P(EachEnd, TheEndOfAnOpenTransactionIsServedAndTheDaemonThenCloses) {
    const std::string end = GetParam();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(bracket("BeginTransaction", "t1").count("sysResultStatus"), 0u);
    ASSERT_EQ(bracket("BeginTransaction", "t2").count("sysResultStatus"), 0u);
    terminate();

    // Still serving, but only what ends a transaction begun here.
    EXPECT_EQ(call({{"sysRequest", "Ping"}})["sysPing"], "Live");
    EXPECT_EQ(bracket("BeginTransaction", "t3")["sysResultString"],
              failed + "servlet is terminating, no transaction can begin");
    EXPECT_EQ(call({{"sysMethod", "Get"}, {"sysObject", "Account"}, {"sysTransaction", "t9"}})["sysResultString"],
              failed + "servlet is terminating, it serves only the transactions open in it");
    EXPECT_EQ(call({{"sysMethod", "Get"}, {"sysObject", "Account"}, {"sysTransaction", "t1"}})["balance"], "100");
    EXPECT_EQ(bracket(end, "t1").count("sysResultStatus"), 0u);
    EXPECT_TRUE(Daemon::alive(s.daemon)) << "closed with t2 open";
    EXPECT_EQ(bracket(end, "t2").count("sysResultStatus"), 0u);
    const auto lastEnd = Clock::now();

    EXPECT_TRUE(s.daemonGone(ServletHarness::kStopWaitMs));
    EXPECT_LT(Clock::now() - lastEnd, wellWithinBound);
    EXPECT_EQ(s.tidRecords(), std::vector<std::string>{});
    const std::vector<std::string> trace = s.traceLines();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), end + " t1"), 1);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), end + " t2"), 1);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "BeginTransaction t3"), 0);
    EXPECT_TRUE(contains(s.log(), "No transaction open any more")) << s.log();
}

INSTANTIATE_TEST_SUITE_P(Brackets, EachEnd, testing::Values("CommitTransaction", "RollBackTransaction"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// A transaction whose end never comes holds the stop for the bound only.
TEST_F(TerminateSettle, ATransactionWhoseEndNeverComesHoldsTheStopForTheBound) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(bracket("BeginTransaction", "t1").count("sysResultStatus"), 0u);
    const auto answered = terminate();

    EXPECT_TRUE(Daemon::waitForFileGone(s.pidPath(), ServletHarness::kStopWaitMs));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - answered);
    EXPECT_GE(took, bound - std::chrono::milliseconds(500)) << took.count() << " ms";
    EXPECT_LE(took, bound + afterSettle) << took.count() << " ms";
    EXPECT_TRUE(s.daemonGone(ServletHarness::kStopWaitMs));
    EXPECT_TRUE(contains(s.log(), "Stopping with transactions still open after 10 seconds: t1")) << s.log();
    EXPECT_EQ(s.tidRecords(), std::vector<std::string>{"t1"});
}

// Ids left open by an earlier run have nothing in flight: they do not hold
// the stop.
TEST_F(TerminateSettle, TransactionsLeftOpenByAnEarlierRunDoNotHoldTheStop) {
    ASSERT_NO_FATAL_FAILURE(start({"old"}));
    const auto answered = terminate();

    EXPECT_TRUE(s.daemonGone(ServletHarness::kStopWaitMs));
    EXPECT_LT(Clock::now() - answered, wellWithinBound);
    EXPECT_EQ(s.tidRecords(), std::vector<std::string>{"old"});
}

}  // namespace
