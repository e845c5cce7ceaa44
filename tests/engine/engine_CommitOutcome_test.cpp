// What the real engine counts as a servlet's commit: an answer, or the
// orderly close without one that some connectors give by design; never a
// connection that breaks, as it does when the servlet dies with the commit
// unanswered. Two scripted servlets (FakePeer) listen on the ports the
// engine planned for Svc_0 and Svc_1 on host 127.0.0.1; the engine calls
// them there without their registering.
#include <gtest/gtest.h>

#include "EngineProcess.h"
#include "FakePeer.h"
#include "Files.h"

namespace {

using Map = std::map<std::string, std::string>;

const char* const twoServlets = R"(Two:
{
  run_method 127.0.0.1:Svc_0.Obj.Compute
  run_method 127.0.0.1:Svc_1.Obj.Compute
}
)";

std::vector<std::string> methods(const FakePeer& peer) {
    std::vector<std::string> out;
    for (const Map& m : peer.maps()) out.push_back(m.count("sysMethod") ? m.at("sysMethod") : "<none>");
    return out;
}

struct CommitCase {
    const char* name;
    PeerAnswer commitAnswer;  // Svc_0's answer to CommitTransaction
    bool committed;
    std::vector<std::string> first;   // what Svc_0 is asked, in order
    std::vector<std::string> second;  // what Svc_1 is asked, in order
    const char* message;              // the failure's sysResultString; empty when committed
};

void PrintTo(const CommitCase& c, std::ostream* os) { *os << c.name; }

class CommitOutcome : public ::testing::TestWithParam<CommitCase> {
protected:
    EngineProcess engine;
};

TEST_P(CommitOutcome, CountsOnlyACommitTheServletAnswered) {
    const CommitCase& c = GetParam();
    engine.addSpec("two.trs", twoServlets);
    // The plan gives the hosts named in the models the ports from the engine's + 2 on.
    FakePeer first(engine.port() + 2, {FakePeer::reply(), FakePeer::reply(), c.commitAnswer}, FakePeer::reply());
    FakePeer second(engine.port() + 3);
    ASSERT_NO_FATAL_FAILURE(engine.start());

    Map reply = engine.call({{"sysClientId", "test"}, {"sysTransName", "Two"}, {"sysReply", "True"}});
    EXPECT_EQ(reply["sysResultStatus"], c.committed ? "0" : "-1") << reply["sysResultString"];
    if (!c.committed) {
        EXPECT_EQ(reply["sysResultString"], c.message);
    }
    EXPECT_EQ(methods(first), c.first);
    EXPECT_EQ(methods(second), c.second);
    // The failure is recorded like any other: its phases in Failed.
    EXPECT_TRUE(Files::list(engine.tree.inProgress()).empty());
    EXPECT_EQ(Files::list(engine.tree.failed()).empty(), c.committed);
}

INSTANTIATE_TEST_SUITE_P(Commit, CommitOutcome,
                         ::testing::Values(
                             // The servlet takes the commit and resets the connection: it may be
                             // gone before committing, so the transaction fails there and what
                             // is not committed is rolled back, that instance included.
                             CommitCase{
                                 "Reset",
                                 FakePeer::reset(),
                                 false,
                                 {"BeginTransaction", "Compute", "CommitTransaction", "RollBackTransaction"},
                                 {"BeginTransaction", "Compute", "RollBackTransaction"},
                                 "doRequest() - CommitTransaction call on servlet Svc_0 on host 127.0.0.1 failed.\n"
                                 "No reply: the connection broke"},
                             // Closed in order without a byte, as the database connector answers
                             // its brackets: committed.
                             CommitCase{"ClosedWithoutReply",
                                        FakePeer::close(),
                                        true,
                                        {"BeginTransaction", "Compute", "CommitTransaction"},
                                        {"BeginTransaction", "Compute", "CommitTransaction"},
                                        ""}),
                         [](const ::testing::TestParamInfo<CommitCase>& info) { return std::string(info.param.name); });

}  // namespace
