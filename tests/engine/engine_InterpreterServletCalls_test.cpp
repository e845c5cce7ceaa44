// Method calls inside begin / commit / roll-back brackets and field
// fetches, against scripted servlets (FakePeer) on two hosts.
#include "FakePeer.h"
#include "InterpreterFixture.h"

namespace {

using Map = std::map<std::string, std::string>;

std::vector<std::string> methods(const FakePeer& peer) {
    std::vector<std::string> out;
    for (const Map& m : peer.maps()) out.push_back(m.count("sysMethod") ? m.at("sysMethod") : "<none>");
    return out;
}

// A refusal as the servlets send it: status -1 with the reason in sysResultString.
FakePeer::Conn failWith(const std::string& why) {
    return FakePeer::reply({{"sysResultStatus", "-1"}, {"sysResultString", why}});
}

// Each runModel call loads the body as model T and runs it with keep=me. A key in extra replaces a
// default one, so the tests can check which request keys reach every servlet map.
class ServletCalls : public InterpreterFixture {
protected:
    // Svc_0 and Svc_1 on host 127.0.0.1, Far_0 on host localhost.
    void SetUp() override {
        InterpreterFixture::SetUp();
        addServlet("127.0.0.1", "Svc_0", ports.port(2));
        addServlet("127.0.0.1", "Svc_1", ports.port(3));
        addServlet("localhost", "Far_0", ports.port(4));
    }
    Outcome runModel(const std::string& body, Map extra = {}) {
        loadModels("T:\n{\n" + body + "\n}\n");
        Map request = {{"sysClientId", "test"}, {"sysTransName", "T"}, {"keep", "me"}};
        for (const auto& kv : extra) request[kv.first] = kv.second;
        return run(request);
    }
    // The tests expect every bracket and call to carry this process's id as sysTransaction.
    const std::string pid = std::to_string(getpid());
};

// Each instance gets one BeginTransaction before its first call, and both of Svc_0's calls share
// that bracket. Commits come only after the whole body has run, one per instance.
TEST_F(ServletCalls, BeginCallCommitPerInstanceOnTwoHosts) {
    FakePeer near(ports.port(2));
    FakePeer far(ports.port(4));
    Outcome out = runModel(
        "run_method 127.0.0.1:Svc_0.Obj.Compute\nrun_method localhost:Far_0.Obj.Set\n"
        "run_method 127.0.0.1:Svc_0.Obj.Again",
        {{"sysReply", "False"}});
    ASSERT_FALSE(out.failed) << out.message;
    EXPECT_EQ(methods(near), (std::vector<std::string>{"BeginTransaction", "Compute", "Again", "CommitTransaction"}));
    EXPECT_EQ(methods(far), (std::vector<std::string>{"BeginTransaction", "Set", "CommitTransaction"}));
    for (const FakePeer* peer : {&near, &far}) {
        for (const Map& m : peer->maps()) {
            EXPECT_EQ(m.at("sysTransaction"), pid);
            // The requester wanted no answer; the servlets must answer anyway.
            EXPECT_EQ(m.at("sysReply"), "True");
            EXPECT_EQ(m.at("keep"), "me");
        }
    }
    // Index 1 is the first Compute, since index 0 is the begin.
    EXPECT_EQ(near.maps()[1].at("sysObject"), "Obj");
    EXPECT_EQ(near.maps()[1].at("sysSavePoint"), "runStatement function");
    EXPECT_EQ(out.reply["sysReply"], "False");
    EXPECT_EQ(out.reply["sysResultStatus"], "0");
    EXPECT_EQ(double(*transCompleted), 1.0);
}

// With no sysReply in the request, the reply has none either, although every servlet exchange
// asked for one.
TEST_F(ServletCalls, RequesterWithoutSysReplyGetsNoneBack) {
    FakePeer near(ports.port(2));
    Outcome out = runModel("run_method 127.0.0.1:Svc_0.Obj.Compute");
    ASSERT_FALSE(out.failed) << out.message;
    EXPECT_EQ(out.reply.count("sysReply"), 0u);
}

// Svc_0's answers carry a different sysTransaction and an extra key. Svc_1's maps show neither,
// and Svc_0's own commit (index 2) is still sent with this process's id, so a servlet's reply does
// not decide the bracket id.
TEST_F(ServletCalls, EachInstanceCommitsItsOwnCopyWithTheEnginesBracketId) {
    // Svc_0 answers its call with a foreign bracket id and its commit with
    // a key of its own; neither may reach Svc_1's commit.
    FakePeer first(ports.port(2), {FakePeer::reply(), FakePeer::reply({{"sysTransaction", "999"}}),
                                   FakePeer::reply({{"echoOfFirst", "1"}})});
    FakePeer second(ports.port(3));
    Outcome out = runModel("run_method 127.0.0.1:Svc_0.Obj.Compute\nrun_method 127.0.0.1:Svc_1.Obj.Compute");
    ASSERT_FALSE(out.failed) << out.message;
    ASSERT_EQ(methods(second), (std::vector<std::string>{"BeginTransaction", "Compute", "CommitTransaction"}));
    for (const Map& m : second.maps()) {
        EXPECT_EQ(m.at("sysTransaction"), pid);
        EXPECT_EQ(m.count("echoOfFirst"), 0u);
    }
    EXPECT_EQ(first.maps()[2].at("sysTransaction"), pid);
}

// nextId() is read before the run so the phase file names can be predicted. A failed Set fails the
// transaction, and every instance begun so far is rolled back. Here the fourth listed answer is
// scripted for Svc_1's roll-back.
TEST_F(ServletCalls, FailedSetRollsBackEveryBegunInstanceInCallOrder) {
    FakePeer first(ports.port(2), {FakePeer::reply(), FakePeer::reply(), FakePeer::reply({{"echoOfFirst", "1"}})});
    FakePeer second(ports.port(3), {FakePeer::reply(), failWith("disk full")}, FakePeer::reply());
    const std::string id = nextId();
    Outcome out = runModel("run_method 127.0.0.1:Svc_0.Obj.Compute\nrun_method 127.0.0.1:Svc_1.Obj.Set");
    ASSERT_TRUE(out.failed);
    EXPECT_EQ(out.message, "runStatement() - disk full");
    EXPECT_EQ(methods(first), (std::vector<std::string>{"BeginTransaction", "Compute", "RollBackTransaction"}));
    EXPECT_EQ(methods(second), (std::vector<std::string>{"BeginTransaction", "Set", "RollBackTransaction"}));
    const Map secondRollBack = second.maps()[2];  // a copy: maps() returns a new vector
    EXPECT_EQ(secondRollBack.count("echoOfFirst"), 0u);
    EXPECT_EQ(secondRollBack.count("sysResultStatus"), 0u);
    // Svc_1's roll-back carries neither Svc_0's echoed key nor the failed reply's status.
    EXPECT_EQ(secondRollBack.at("sysTransaction"), pid);
    // Phase 0, one phase before each call, the failure phase.
    EXPECT_EQ(failed(), (std::vector<std::string>{id + "-0.prs", id + "-1.prs", id + "-2.prs", id + "-3.prs"}));
    EXPECT_EQ(double(*transFailed), 1.0);
}

// A -1 from Find outside a try does not stop the body or the commit. It only leaves the reply's
// status at -1. Neither counter moves, and the phase files 0 and 1 stay in InProgress.
TEST_F(ServletCalls, MinusOneOutsideTryGoesOnAndStillCommits) {
    FakePeer near(ports.port(2), {FakePeer::reply(), failWith("not found")}, FakePeer::reply());
    const std::string id = nextId();
    Outcome out = runModel("run_method 127.0.0.1:Svc_0.Obj.Find\nafter = \"ran\"");
    ASSERT_FALSE(out.failed) << out.message;
    EXPECT_EQ(methods(near), (std::vector<std::string>{"BeginTransaction", "Find", "CommitTransaction"}));
    // The commit is asked without the stale status, so its echo is a success.
    EXPECT_EQ(near.maps()[2].count("sysResultStatus"), 0u);
    EXPECT_EQ(out.reply["after"], "ran");
    EXPECT_EQ(out.reply["sysResultStatus"], "-1");
    EXPECT_EQ(inProgress(), (std::vector<std::string>{id + "-0.prs", id + "-1.prs"}));
    EXPECT_EQ(double(*transCompleted) + double(*transFailed), 0.0);
}

// Inside a try the same -1 jumps to catch and skips the rest of the try block. The bracket is
// still committed at the end.
TEST_F(ServletCalls, MinusOneInsideTryRunsCatch) {
    FakePeer near(ports.port(2), {FakePeer::reply(), failWith("not found")}, FakePeer::reply());
    Outcome out = runModel(
        "try\n{\nrun_method 127.0.0.1:Svc_0.Obj.Find\nskipped = \"1\"\n}\ncatch\n{\n"
        "caught = \"1\"\n}");
    ASSERT_FALSE(out.failed) << out.message;
    EXPECT_EQ(out.reply["caught"], "1");
    EXPECT_EQ(out.reply.count("skipped"), 0u);
    EXPECT_EQ(methods(near).back(), "CommitTransaction");
}

// A dropped connection on an ordinary call acts like a -1 reply. Catch runs, the request map keeps
// its keys, and the reason names the servlet.
TEST_F(ServletCalls, NoReplyToACallFailsThatCallAndKeepsTheMap) {
    FakePeer near(ports.port(2), {FakePeer::reply(), FakePeer::close()}, FakePeer::reply());
    Outcome out = runModel("try\n{\nrun_method 127.0.0.1:Svc_0.Obj.Compute\n}\ncatch\n{\ncaught = \"1\"\n}");
    ASSERT_FALSE(out.failed) << out.message;
    EXPECT_EQ(out.reply["caught"], "1");
    EXPECT_EQ(out.reply["keep"], "me");
    EXPECT_EQ(out.reply["sysResultStatus"], "-1");
    EXPECT_NE(out.reply["sysResultString"].find("Svc_0"), std::string::npos) << out.reply["sysResultString"];
}

// A Set with no reply fails the transaction with this exact message and rolls its instance back.
TEST_F(ServletCalls, NoReplyToASetRollsBack) {
    FakePeer near(ports.port(2), {FakePeer::reply(), FakePeer::close()}, FakePeer::reply());
    Outcome out = runModel("run_method 127.0.0.1:Svc_0.Obj.Set");
    ASSERT_TRUE(out.failed);
    EXPECT_EQ(out.message, "runStatement() - No reply from servlet Svc_0 on host 127.0.0.1 to method Set");
    EXPECT_EQ(methods(near), (std::vector<std::string>{"BeginTransaction", "Set", "RollBackTransaction"}));
}

// The begin is answered by a close, and that empty reply is taken as success, so the call and
// commit follow.
TEST_F(ServletCalls, EmptyReplyToABracketCountsAsSuccess) {
    FakePeer near(ports.port(2), {FakePeer::close()}, FakePeer::reply());
    Outcome out = runModel("run_method 127.0.0.1:Svc_0.Obj.Compute");
    ASSERT_FALSE(out.failed) << out.message;
    EXPECT_EQ(methods(near), (std::vector<std::string>{"BeginTransaction", "Compute", "CommitTransaction"}));
}

// Only Svc_0 is rolled back. Svc_1 never opened a bracket, so it sees only its failed begin. The
// message joins the engine's words and the servlet's reason with "\n".
TEST_F(ServletCalls, FailedBeginRollsBackTheEarlierInstancesOnly) {
    FakePeer first(ports.port(2));
    FakePeer second(ports.port(3), {failWith("busy")}, FakePeer::reply());
    Outcome out = runModel("run_method 127.0.0.1:Svc_0.Obj.Compute\nrun_method 127.0.0.1:Svc_1.Obj.Compute");
    ASSERT_TRUE(out.failed);
    EXPECT_EQ(out.message, "runStatement() - BeginTransaction call on servlet Svc_1 on host 127.0.0.1 failed.\nbusy");
    EXPECT_EQ(methods(first), (std::vector<std::string>{"BeginTransaction", "Compute", "RollBackTransaction"}));
    EXPECT_EQ(methods(second), std::vector<std::string>{"BeginTransaction"});
}

class BrokenBegin : public ServletCalls, public testing::WithParamInterface<bool> {};

// A servlet that resets the connection of its begin may have recorded the
// transaction before it died: it is rolled back after the instances begun
// before it. One that had not recorded it refuses the roll-back, which the
// log shows for what it is, not as a roll-back that failed.
TEST_P(BrokenBegin, IsRolledBackWithTheInstancesBegunBeforeIt) {
    // recorded selects whether the servlet that broke its begin then accepts the roll-back or
    // refuses it as never opened.
    const bool recorded = GetParam();
    const std::string notOpen = "Transaction with id " + pid + " does not exist, cannot roll back!";
    FakePeer first(ports.port(2));
    FakePeer second(ports.port(3), {FakePeer::reset()}, recorded ? FakePeer::reply() : failWith(notOpen));
    // stderr is captured to check how the roll-back's answer is logged.
    testing::internal::CaptureStderr();
    Outcome out = runModel("run_method 127.0.0.1:Svc_0.Obj.Compute\nrun_method 127.0.0.1:Svc_1.Obj.Compute");
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(out.failed);
    EXPECT_EQ(out.message,
              "runStatement() - BeginTransaction call on servlet Svc_1 on host 127.0.0.1 failed.\n"
              "No reply: the connection broke");
    EXPECT_EQ(methods(first), (std::vector<std::string>{"BeginTransaction", "Compute", "RollBackTransaction"}));
    // Waits until Svc_1 has received the roll-back before its maps are read.
    ASSERT_TRUE(second.waitForMaps(2));
    EXPECT_EQ(methods(second), (std::vector<std::string>{"BeginTransaction", "RollBackTransaction"}));
    EXPECT_EQ(second.maps()[1].at("sysTransaction"), pid);
    EXPECT_EQ(log.find("roll-back reportedly failed"), std::string::npos) << log;
    const std::string answered =
        "roll-back of a begin that broke answered:\nHost: 127.0.0.1\nServlet type: Svc\n"
        "Servlet instance: Svc_1\n" +
        notOpen;
    // The "answered" text appears only when the roll-back was refused.
    EXPECT_EQ(log.find(answered) != std::string::npos, !recorded) << log;
}

INSTANTIATE_TEST_SUITE_P(Begin, BrokenBegin, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "HadRecordedIt" : "HadNotRecordedIt");
});

// Nothing listens on Svc_0's port, so its begin fails, and the message has nothing after
// "failed.".
TEST_F(ServletCalls, UnreachableServletFailsItsBegin) {
    Outcome out = runModel("run_method 127.0.0.1:Svc_0.Obj.Compute");
    ASSERT_TRUE(out.failed);
    EXPECT_EQ(out.message, "runStatement() - BeginTransaction call on servlet Svc_0 on host 127.0.0.1 failed.");
}

// Svc_0 had committed before Svc_1's commit was refused, so only Svc_1 is rolled back. The message
// is the servlet's reason alone, with no engine prefix.
TEST_F(ServletCalls, FailedCommitRollsBackWhatIsNotCommittedAndKeepsItsMessage) {
    FakePeer first(ports.port(2));
    FakePeer second(ports.port(3), {FakePeer::reply(), FakePeer::reply(), failWith("commit refused")},
                    FakePeer::reply());
    Outcome out = runModel("run_method 127.0.0.1:Svc_0.Obj.Compute\nrun_method 127.0.0.1:Svc_1.Obj.Compute");
    ASSERT_TRUE(out.failed);
    EXPECT_EQ(out.message, "commit refused");
    EXPECT_EQ(methods(first), (std::vector<std::string>{"BeginTransaction", "Compute", "CommitTransaction"}));
    EXPECT_EQ(methods(second),
              (std::vector<std::string>{"BeginTransaction", "Compute", "CommitTransaction", "RollBackTransaction"}));
}

// A bracket refused without a reason still fails with words that name it;
// a reason, when given, follows the engine's own words.
TEST_F(ServletCalls, ARefusedBracketIsNamedWithOrWithoutTheServletsReason) {
    // bare has no sysResultString and blank has an empty one. Both give the engine's own words:
    // runStatement for a begin, doRequest for a commit. The reply's sysResultString carries the
    // same text.
    const Map bare = {{"sysResultStatus", "-1"}};
    const Map blank = {{"sysResultStatus", "-1"}, {"sysResultString", ""}};
    const struct {
        std::vector<FakePeer::Conn> answers;
        const char* message;
    } cases[] = {
        {{FakePeer::reply(blank)}, "runStatement() - BeginTransaction call on servlet Svc_0 on host 127.0.0.1 failed."},
        {{FakePeer::reply(), FakePeer::reply(), FakePeer::reply(bare)},
         "doRequest() - CommitTransaction call on servlet Svc_0 on host 127.0.0.1 failed."},
        {{FakePeer::reply(), FakePeer::reply(), FakePeer::reply(blank)},
         "doRequest() - CommitTransaction call on servlet Svc_0 on host 127.0.0.1 failed."},
    };
    // Each case gets a fresh servlet on port 2, destroyed at the end of its iteration before the
    // next one listens.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        FakePeer servlet(ports.port(2), c.answers, FakePeer::reply());
        Outcome out = runModel("run_method 127.0.0.1:Svc_0.Obj.Compute");
        ASSERT_TRUE(out.failed);
        EXPECT_EQ(out.message, c.message);
        EXPECT_EQ(out.reply["sysResultString"], c.message);
    }
}

// The body fails in loadField after brackets are open on both hosts, and each is rolled back.
TEST_F(ServletCalls, LaterFailureClosesEveryOpenBracket) {
    FakePeer near(ports.port(2));
    FakePeer far(ports.port(4));
    Outcome out = runModel(
        "run_method 127.0.0.1:Svc_0.Obj.Compute\nrun_method localhost:Far_0.Obj.Compute\n"
        "b = nokey");
    ASSERT_TRUE(out.failed);
    EXPECT_EQ(out.message, "ProcessMsg::loadField() - host name: nokey not found in registered list");
    EXPECT_EQ(methods(near).back(), "RollBackTransaction");
    EXPECT_EQ(methods(far).back(), "RollBackTransaction");
}

// The registry's live flag does not decide: the calls reached Svc_1 without
// asking it, so its roll-back goes there too.
TEST_F(ServletCalls, RollBackReachesInstancesTheRegistryHasAsDead) {
    // Svc_1 is marked not live, yet its calls and its roll-back still reach it.
    info.hosts["127.0.0.1"].types["Svc"].instances["Svc_1"].live = false;
    FakePeer first(ports.port(2));
    FakePeer second(ports.port(3));
    FakePeer far(ports.port(4), {FakePeer::reply(), failWith("nope")}, FakePeer::reply());
    Outcome out = runModel(
        "run_method 127.0.0.1:Svc_0.Obj.Compute\nrun_method 127.0.0.1:Svc_1.Obj.Compute\n"
        "run_method localhost:Far_0.Obj.Set");
    ASSERT_TRUE(out.failed);
    EXPECT_EQ(out.message, "runStatement() - nope");
    for (const FakePeer* peer : {&first, &second})
        EXPECT_EQ(methods(*peer), (std::vector<std::string>{"BeginTransaction", "Compute", "RollBackTransaction"}));
    EXPECT_EQ(methods(far), (std::vector<std::string>{"BeginTransaction", "Set", "RollBackTransaction"}));
}

// One malformed method reference, with the exact failure it must give.
struct RefCase {
    const char* name;
    const char* ref;
    const char* failure;
};

std::ostream& operator<<(std::ostream& os, const RefCase& c) { return os << c.name; }

// A missing host part and an empty host give the same message. The three lookup failures end with
// "\n", while the parse failures do not.
const RefCase refCases[] = {
    {"NoColon", "hostSvc_0.Obj.M", "runStatement() - no hostName found in fully qualified method hostSvc_0.Obj.M"},
    {"EmptyHost", ":Svc_0.Obj.M", "runStatement() - no hostName found in fully qualified method :Svc_0.Obj.M"},
    {"NoInstance", "127.0.0.1:Svc_0",
     "runStatement() - no servletName found in fully qualified method 127.0.0.1:Svc_0"},
    {"NoObject", "127.0.0.1:Svc_0.Obj",
     "runStatement() - no objectName found in fully qualified method 127.0.0.1:Svc_0.Obj"},
    {"EmptyObject", "127.0.0.1:Svc_0..M",
     "runStatement() - no objectName found in fully qualified method 127.0.0.1:Svc_0..M"},
    {"EmptyMethod", "127.0.0.1:Svc_0.Obj.",
     "runStatement() - no methodName found in fully qualified method 127.0.0.1:Svc_0.Obj."},
    {"UnknownHost", "nohost:Svc_0.Obj.M", "runStatement() - couldn't find hostName nohost in registered list\n"},
    {"UnknownType", "127.0.0.1:Other_0.Obj.M", "runStatement() - couldn't find servletType Other in registered list\n"},
    {"UnknownInstance", "127.0.0.1:Svc_7.Obj.M",
     "runStatement() - couldn't find instance servletName Svc_7 in registered list\n"},
};

class MethodReference : public ServletCalls, public ::testing::WithParamInterface<RefCase> {};

// The model is assembled by hand rather than through loadModels, so the reference reaches the
// runner exactly as written.
TEST_P(MethodReference, FailsWithItsMessage) {
    FuncSpec model;
    model.actions = {10, 13, 11};
    model.lines = {"{", GetParam().ref, "}"};
    models["T"] = model;
    Outcome out = run({{"sysClientId", "test"}, {"sysTransName", "T"}});
    ASSERT_TRUE(out.failed);
    EXPECT_EQ(out.message, GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(ServletCalls, MethodReference, ::testing::ValuesIn(refCases),
                         [](const ::testing::TestParamInfo<RefCase>& info) { return info.param.name; });

// One Get answers both fields, and the second reference is served from the reply already merged
// into the map. The fetch map is built fresh, so it has none of the request's keys, such as keep.
// The routing keys are removed from the result, while sysClientId "engine" and sysRowsProcessed
// remain.
TEST_F(ServletCalls, FieldFetchedOnceAndReusedFromTheMap) {
    FakePeer near(ports.port(2), {}, FakePeer::reply({{"balance", "10"}, {"owner", "ann"}, {"sysRowsProcessed", "1"}}));
    Outcome out = runModel(
        "b = 127.0.0.1:Svc_0.Account.balance\nif 127.0.0.1:Svc_0.Account.owner == \"ann\"\n{\n"
        "o = 127.0.0.1:Svc_0.Account.owner\n}");
    ASSERT_FALSE(out.failed) << out.message;
    ASSERT_EQ(near.maps().size(), 1u);
    Map expectedFetch = {{"sysClientId", "engine"}, {"sysDebug", "True"},
                         {"sysReply", "True"},      {"sysMethod", "Get"},
                         {"sysObject", "Account"},  {"sysServlet", "Svc_0"},
                         {"sysHost", "127.0.0.1"},  {"sysPort", std::to_string(ports.port(2))}};
    EXPECT_EQ(near.maps()[0], expectedFetch);
    EXPECT_EQ(out.reply["b"], "10");
    EXPECT_EQ(out.reply["o"], "ann");
    EXPECT_EQ(out.reply["127.0.0.1:Svc_0.Account.owner"], "ann");
    EXPECT_EQ(out.reply["sysRowsProcessed"], "1");
    EXPECT_EQ(out.reply["sysClientId"], "engine");
    for (const char* gone : {"sysMethod", "sysObject", "sysServlet", "sysHost", "sysPort"})
        EXPECT_EQ(out.reply.count(gone), 0u) << gone;
    // The fetch asked for a reply; the requester did not.
    EXPECT_EQ(out.reply.count("sysReply"), 0u);
}

struct FetchCase {
    const char* name;
    FakePeer::Conn answer;
    const char* failure;
};

std::ostream& operator<<(std::ostream& os, const FetchCase& c) { return os << c.name; }

class FieldFetch : public ServletCalls, public ::testing::WithParamInterface<FetchCase> {};

// A field that cannot be fetched fails the transaction, and a surrounding try does not catch it.
TEST_P(FieldFetch, FailsTheTransactionEvenInsideTry) {
    FakePeer near(ports.port(2), {}, GetParam().answer);
    Outcome out = runModel("try\n{\nb = 127.0.0.1:Svc_0.Account.balance\n}\ncatch\n{\ncaught = \"1\"\n}");
    ASSERT_TRUE(out.failed);
    EXPECT_EQ(out.message, GetParam().failure);
    EXPECT_EQ(out.reply.count("caught"), 0u);
}

// A -1 with no reason gives the bare "ProcessMsg::loadField". A reply without the field names the
// whole reference.
INSTANTIATE_TEST_SUITE_P(
    ServletCalls, FieldFetch,
    ::testing::Values(FetchCase{"ServletRefuses", failWith("no such row"), "ProcessMsg::loadField() - no such row"},
                      FetchCase{"ServletRefusesSilently", FakePeer::reply({{"sysResultStatus", "-1"}}),
                                "ProcessMsg::loadField"},
                      FetchCase{"FieldMissing", FakePeer::reply({{"other", "1"}}),
                                "ProcessMsg::loadField() - Failed to retrieve the key, value pairs requested "
                                "127.0.0.1:Svc_0.Account.balance"}),
    [](const ::testing::TestParamInfo<FetchCase>& info) { return info.param.name; });

// With no servlet listening, the fetch fails with this message.
TEST_F(ServletCalls, UnreachableFieldFetch) {
    Outcome out = runModel("b = 127.0.0.1:Svc_0.Account.balance");
    ASSERT_TRUE(out.failed);
    EXPECT_EQ(out.message, "loadField() 2- No servlet Svc_0 on host 127.0.0.1");
}

}  // namespace
