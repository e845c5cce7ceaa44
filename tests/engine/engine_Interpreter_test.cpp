// The request interpreter without servlets: the statement language, the
// checks a request must pass, phase files, counters, and the failure path
// (mail, halt request, move to Failed).
#include <sys/stat.h>

#include "FakePeer.h"
#include "InterpreterFixture.h"

namespace {

using Map = std::map<std::string, std::string>;

// One row of the statement table. The test wraps `body` as the only transaction T. A non-null
// `failure` means the run must fail with exactly that message, and then `expected` and `absent` go
// unchecked.
struct StatementCase {
    const char* name;
    const char* body;  // statements of transaction T, between its braces
    Map input;
    Map expected;                     // keys the reply must hold with these values
    std::vector<std::string> absent;  // keys the reply must not hold
    const char* failure;              // expected message, or nullptr for success
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& os, const StatementCase& c) { return os << c.name; }

// Each row is one statement or control-flow rule, seen only through the reply. For example,
// `LeadingZerosAreTheSameNumber` expects `x = "007abc"` to equal `"7"`, and
// `OperatorInsideLiteralSplitsThere` expects the condition to split at the first `==` inside the
// literal. The left side then becomes the unknown key `x>"a`, which fails as an unknown name.
const StatementCase statementCases[] = {
    {"LiteralLosesItsBlanks", "a = \"hello world\"", {}, {{"a", "helloworld"}}, {}, nullptr},
    {"CopyFromKey", "b = a", {{"a", "v"}}, {{"b", "v"}}, {}, nullptr},
    {"UnknownNameIsAFailedFetch",
     "b = nokey",
     {},
     {},
     {},
     "ProcessMsg::loadField() - host name: nokey not found in registered list"},
    {"QuotedNumbersCompareAsIntegers",
     "if x < \"100\"\n{\nr = \"smaller\"\n}",
     {{"x", "99"}},
     {{"r", "smaller"}},
     {},
     nullptr},
    {"TextsCompareByteWise", "if x < \"abd\"\n{\nr = \"smaller\"\n}", {{"x", "abc"}}, {{"r", "smaller"}}, {}, nullptr},
    {"HugeNumbersDoNotOverflow",
     "if x > \"12345678901234567890\"\n{\nr = \"bigger\"\n}",
     {{"x", "99999999999999999999"}},
     {{"r", "bigger"}},
     {},
     nullptr},
    {"LeadingZerosAreTheSameNumber",
     "if x == \"7\"\n{\nr = \"same\"\n}",
     {{"x", "007abc"}},
     {{"r", "same"}},
     {},
     nullptr},
    {"OperatorInsideLiteralSplitsThere",
     "if x > \"a==b\"\n{\nr = \"1\"\n}",
     {{"x", "z"}},
     {},
     {},
     "ProcessMsg::loadField() - host name: x>\"a not found in registered list"},
    {"ParenthesesBecomePartOfTheKey",
     "if (x == \"1\")\n{\nr = \"1\"\n}",
     {{"x", "1"}},
     {},
     {},
     "ProcessMsg::loadField() - host name: (x not found in registered list"},
    {"ConditionWithoutOperator",
     "if x\n{\nr = \"1\"\n}",
     {{"x", "1"}},
     {},
     {},
     "Syntax error encountered during evaluation of expression:\nx"},
    {"ElseSkippedWhenIfHeld",
     "if x == \"1\"\n{\nc = \"yes\"\n}\nelse\n{\nc = \"no\"\n}\nd = \"after\"",
     {{"x", "1"}},
     {{"c", "yes"}, {"d", "after"}},
     {},
     nullptr},
    {"ElseRunsWhenIfFailed",
     "if x == \"1\"\n{\nc = \"yes\"\n}\nelse\n{\nc = \"no\"\n}\nd = \"after\"",
     {{"x", "2"}},
     {{"c", "no"}, {"d", "after"}},
     {},
     nullptr},
    {"FalseIfSkipsNestedIfAndElse",
     "if x == \"1\"\n{\nif x == \"2\"\n{\na = \"1\"\n}\nelse\n{\nb = \"1\"\n}\nc = \"1\"\n}\nd = \"after\"",
     {{"x", "0"}},
     {{"d", "after"}},
     {"a", "b", "c"},
     nullptr},
    {"InnerElseOfATrueIfRunsAndOuterElseIsSkipped",
     "if x == \"1\"\n{\nif x == \"2\"\n{\na = \"1\"\n}\nelse\n{\nb = \"1\"\n}\n}\nelse\n{\nc = \"1\"\n}",
     {{"x", "1"}},
     {{"b", "1"}},
     {"a", "c"},
     nullptr},
    {"FalseIfSkipsABareBlock",
     "if x == \"1\"\n{\ncreate_bo\n{\na = \"1\"\n}\nb = \"1\"\n}\nc = \"after\"",
     {{"x", "0"}},
     {{"c", "after"}},
     {"a", "b"},
     nullptr},
    {"FinishEndsTheStatements", "a = \"1\"\nif a == \"1\"\n{\nfinish\n}\nb = \"1\"", {}, {{"a", "1"}}, {"b"}, nullptr},
    {"MinusOneInTryJumpsToCatch",
     "try\n{\nsysResultStatus = \"-1\"\na = \"1\"\n}\ncatch\n{\nb = \"caught\"\n}\nc = \"after\"",
     {},
     {{"b", "caught"}, {"c", "after"}, {"sysResultStatus", "-1"}},
     {"a"},
     nullptr},
    {"TryThatEndsSkipsCatch",
     "try\n{\na = \"1\"\n}\ncatch\n{\nb = \"caught\"\n}\nc = \"after\"",
     {},
     {{"a", "1"}, {"c", "after"}, {"sysResultStatus", "0"}},
     {"b"},
     nullptr},
    {"MinusOneOutsideTryGoesOn",
     "sysResultStatus = \"-1\"\na = \"1\"",
     {},
     {{"a", "1"}, {"sysResultStatus", "-1"}},
     {},
     nullptr},
};

class Statements : public InterpreterFixture, public ::testing::WithParamInterface<StatementCase> {};

// Builds the model text from the body. For example, body `a = "1"` gives `T:\n{\na = "1"\n}\n`, a
// single transaction named T whose braces hold the body.
TEST_P(Statements, RunAsWritten) {
    const StatementCase& c = GetParam();
    loadModels(std::string("T:\n{\n") + c.body + "\n}\n");
    Map request = c.input;
    // Set after copying the input, so these two keys always win over any same-named input key.
    // Without them the request would meet the refusals listed in `frameCases`.
    request["sysClientId"] = "test";
    request["sysTransName"] = "T";
    Outcome out = run(request);
    // A failing case returns here, so its reply is never compared with `expected` or `absent`.
    if (c.failure) {
        EXPECT_TRUE(out.failed);
        EXPECT_EQ(out.message, c.failure);
        return;
    }
    // ASSERT stops the test, so the reply checks never run against a failed outcome. The outcome's
    // message is printed to show why it failed.
    ASSERT_FALSE(out.failed) << out.message;
    for (const auto& kv : c.expected) EXPECT_EQ(out.reply[kv.first], kv.second) << kv.first;
    for (const std::string& key : c.absent) EXPECT_EQ(out.reply.count(key), 0u) << key;
}

// The generator names each instance after its case, so every name in the table must be a valid
// gtest identifier and differ from the others.
INSTANTIATE_TEST_SUITE_P(Interpreter, Statements, ::testing::ValuesIn(statementCases),
                         [](const ::testing::TestParamInfo<StatementCase>& info) { return info.param.name; });

// One refused request. `request` is sent exactly as listed, with no keys added. `halted` sets the
// engine state before the run.
struct FrameCase {
    const char* name;
    Map request;
    bool halted;
    const char* failure;
    bool takesId;  // the refusal comes after the transaction id was taken
};

std::ostream& operator<<(std::ostream& os, const FrameCase& c) { return os << c.name; }

// Every request but the first has at least two keys. The first holds only `sysClientId` and
// expects the insufficient-parameters refusal rather than a missing-name one.
const FrameCase frameCases[] = {
    {"OnlyClientId", {{"sysClientId", "c"}}, false, "insufficient parameters", false},
    {"NoClientId", {{"sysTransName", "T"}, {"x", "y"}}, false, "Missing sysClientId in input data", false},
    {"NoClientIdOnAServiceRequest",
     {{"sysRequest", "List Models"}, {"x", "y"}},
     false,
     "Missing sysClientId in input data",
     false},
    {"NoTransName", {{"sysClientId", "c"}, {"x", "y"}}, false, "Missing sysTransName in input data", false},
    {"EngineHalted", {{"sysClientId", "c"}, {"sysTransName", "T"}}, true, "Engine is halted", false},
    {"UnknownModel", {{"sysClientId", "c"}, {"sysTransName", "Nope"}}, false, "No spec for transaction: Nope", true},
    {"SuspendedModel", {{"sysClientId", "c"}, {"sysTransName", "Billing"}}, false, "Model: Billing is suspended", true},
};

class Frame : public InterpreterFixture, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(Frame, RefusesWithItsMessageAndCountsAFailure) {
    const FrameCase& c = GetParam();
    // Two models are loaded so that `Nope` is unknown while `Billing` exists and can be suspended
    // on the next line.
    loadModels("T:\n{\na = \"1\"\n}\nBilling:\n{\na = \"1\"\n}\n");
    models["Billing"].suspended = 1;
    // The refusal for a halted engine depends on this field. A client-sent `sysEngineState` has no
    // such effect, as the Lifecycle test below expects.
    info.engineState = c.halted ? 1 : 0;
    // Taken before the run, so `id` is the name that the takes-id cases expect on the two phase
    // files in Failed.
    const std::string id = nextId();

    Outcome out = run(c.request);
    ASSERT_TRUE(out.failed);
    EXPECT_EQ(out.message, c.failure);
    // A refusal replies with status `-1` and with the same text as the outcome's message.
    EXPECT_EQ(out.reply["sysResultStatus"], "-1");
    EXPECT_EQ(out.reply["sysResultString"], c.failure);
    // Each refusal counts one failure and no completion, and leaves nothing behind in InProgress,
    // whichever branch below applies.
    EXPECT_EQ(double(*transFailed), 1.0);
    EXPECT_EQ(double(*transCompleted), 0.0);
    EXPECT_TRUE(inProgress().empty());
    // Three outcomes. A refusal after the id was taken moves phases 0 and 1 of that id to Failed.
    // A service request (`sysRequest`) leaves no file. Any other early refusal writes one phase
    // under the empty id.
    if (c.takesId) {
        EXPECT_EQ(double(*transCount), 1.0);
        EXPECT_EQ(failed(), (std::vector<std::string>{id + "-0.prs", id + "-1.prs"}));
        // Phase 0 is saved at the body's start, and phase 1 at the catch that records the failure.
        EXPECT_EQ(readPhase(tree.failed() + "/" + id + "-0.prs")["sysSavePoint"], "doRequest Body Start");
        Map last = readPhase(tree.failed() + "/" + id + "-1.prs");
        EXPECT_EQ(last["sysSavePoint"], "doRequest exception Catch");
        EXPECT_EQ(last["sysResultString"], c.failure);
    } else if (c.request.count("sysRequest")) {
        EXPECT_EQ(double(*transCount), 0.0);
        EXPECT_TRUE(failed().empty());
    } else {
        // Refused before it took an id: its failure phase under the empty id,
        // with the request's own keys beside the failure.
        EXPECT_EQ(double(*transCount), 0.0);
        // The empty id joined with `-0` gives the file name `-0.prs`.
        EXPECT_EQ(failed(), (std::vector<std::string>{"-0.prs"}));
        Map last = readPhase(tree.failed() + "/-0.prs");
        EXPECT_EQ(last["sysSavePoint"], "doRequest exception Catch");
        EXPECT_EQ(last["sysResultString"], c.failure);
        // The early-refusal phase must also keep every key the client sent, next to the failure
        // keys.
        for (const auto& [key, value] : c.request) EXPECT_EQ(last[key], value) << key;
        EXPECT_EQ(out.reply["sysSavePoint"], "doRequest exception Catch");
    }
}

INSTANTIATE_TEST_SUITE_P(Interpreter, Frame, ::testing::ValuesIn(frameCases),
                         [](const ::testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

// Three models: T ends normally, Bad ends with status `-1`, and Fails fetches the unknown name
// `nokey`.
class Lifecycle : public InterpreterFixture {
protected:
    // The base SetUp runs first so the fixture is ready before any models are loaded.
    void SetUp() override {
        InterpreterFixture::SetUp();
        loadModels("T:\n{\na = \"1\"\n}\nBad:\n{\nsysResultStatus = \"-1\"\n}\nFails:\n{\nb = nokey\n}\n");
    }
    Map request(const std::string& model) { return {{"sysClientId", "test"}, {"sysTransName", model}}; }
};

// With the audit trail on, a completed transaction's phase 0 is expected in the audit directory
// and nowhere else.
TEST_F(Lifecycle, CompletedWithAuditTrailKeepsPhaseZeroThere) {
    info.auditTrail = true;
    const std::string id = nextId();
    Outcome out = run(request("T"));
    ASSERT_FALSE(out.failed) << out.message;
    EXPECT_EQ(out.reply["sysTransId"], id);
    EXPECT_EQ(out.reply["sysResultStatus"], "0");
    EXPECT_EQ(out.reply["sysTimeStamp"].size(), 24u);  // ctime text without its newline
    EXPECT_EQ(audit(), std::vector<std::string>{id + "-0.prs"});
    EXPECT_TRUE(inProgress().empty());
    EXPECT_EQ(double(*transCompleted), 1.0);
    EXPECT_EQ(double(*transFailed), 0.0);
}

TEST_F(Lifecycle, CompletedWithoutAuditTrailLeavesNoFile) {
    Outcome out = run(request("T"));
    ASSERT_FALSE(out.failed) << out.message;
    EXPECT_TRUE(inProgress().empty());
    EXPECT_TRUE(audit().empty());
    EXPECT_TRUE(failed().empty());
    EXPECT_EQ(double(*transCompleted), 1.0);
}

// Ending on `-1` is not a failed run, yet phase 0 stays in InProgress and neither counter moves.
TEST_F(Lifecycle, EndingWithMinusOneIsNeitherCompletedNorFailed) {
    const std::string id = nextId();
    Outcome out = run(request("Bad"));
    ASSERT_FALSE(out.failed) << out.message;
    EXPECT_EQ(out.reply["sysResultStatus"], "-1");
    EXPECT_EQ(inProgress(), std::vector<std::string>{id + "-0.prs"});
    EXPECT_EQ(double(*transCompleted), 0.0);
    EXPECT_EQ(double(*transFailed), 0.0);
}

// A `sysEngineState` sent by the client is an ordinary key. Only `info.engineState` can refuse the
// request.
TEST_F(Lifecycle, ClientSentEngineStateIsNotTheEnginesState) {
    Map r = request("T");
    r["sysEngineState"] = "Halted";
    Outcome out = run(r);
    EXPECT_FALSE(out.failed) << out.message;
}

// A file already in Failed under the same id and phase blocks the move. Both phases then stay in
// InProgress, the older file is untouched, and one failure is still counted.
TEST_F(Lifecycle, ExistingFailedFileOfTheSameIdKeepsAllPhasesInProgress) {
    const std::string id = nextId();
    Files::write(tree.failed() + "/" + id + "-1.prs", "older run");
    Outcome out = run(request("Nope"));
    ASSERT_TRUE(out.failed);
    EXPECT_EQ(inProgress(), (std::vector<std::string>{id + "-0.prs", id + "-1.prs"}));
    EXPECT_EQ(failed(), std::vector<std::string>{id + "-1.prs"});
    EXPECT_EQ(Files::read(tree.failed() + "/" + id + "-1.prs"), "older run");
    EXPECT_EQ(double(*transFailed), 1.0);
}

// `rmdir` succeeds only on an empty directory, so the ASSERT also catches leftovers. With
// InProgress gone, phase 0 cannot be written.
TEST_F(Lifecycle, UnwritablePhasesStillCountTheFailure) {
    ASSERT_EQ(rmdir(tree.inProgress().c_str()), 0);
    const std::string id = nextId();
    Outcome out = run(request("T"));
    ASSERT_TRUE(out.failed);
    // The reply names the phase, never the server's path.
    EXPECT_EQ(out.message, "The phase 0 of transaction " + id + " cannot be saved");
    EXPECT_EQ(double(*transFailed), 1.0);
    EXPECT_TRUE(failed().empty());
}

// A reply carries a transaction id only when the engine keeps a record
// under it: a request with nothing on disk is refused without one (a
// client such as a poller then keeps its row), whatever id it took or
// brought; one whose failure goes under a fresh id answers with the id
// that holds its record.
//
// Phase files are named here by {count, phase}: the transaction id of
// this process with that count, or the empty id for count 0.
using PhaseName = std::pair<int, int>;

// One failing request and the record it should leave. `failedFiles` is compared as a vector, in
// the order `failed()` returns, and `answeredCount` 0 requires the reply to carry no `sysTransId`
// at all.
struct RecordCase {
    const char* name;
    const char* model;
    bool halted;
    bool noInProgress;               // no phase can be written
    Map sent;                        // further keys of the request
    std::vector<PhaseName> planted;  // taken names in InProgress
    int answeredCount;               // the count of the id answered; 0: none
    std::vector<PhaseName> failedFiles;
};

std::ostream& operator<<(std::ostream& os, const RecordCase& c) { return os << c.name; }

// As a trace, `PhaseZeroNameTakenFailsUnderAFreshId` plants `{1,0}`, i.e. `1-<pid>-0.prs`, in
// InProgress. The case expects the reply to name id `2-<pid>` and Failed to hold `2-<pid>-0.prs`.
// `RefusedWhileHaltedDropsAnIdItWasSent` sends `7-70`, yet its reply carries no id and its phase
// is `-0.prs`.
const RecordCase recordCases[] = {
    {"PhaseZeroNotWritten", "T", false, true, {}, {}, 0, {}},
    {"RefusedWhileHaltedDropsAnIdItWasSent", "T", true, false, {{"sysTransId", "7-70"}}, {}, 0, {{0, 0}}},
    {"PhaseZeroNameTakenFailsUnderAFreshId", "T", false, false, {}, {{1, 0}}, 2, {{2, 0}}},
    {"LaterPhaseTakenFailsUnderAFreshId", "Fetch", false, false, {}, {{1, 1}}, 2, {{1, 0}, {2, 0}}},
    {"FreshIdTakenTooAnswersTheIdItsPhasesKeep", "Fetch", false, false, {}, {{1, 1}, {2, 0}}, 1, {{1, 0}}},
};

// Derives from Lifecycle to reuse its `request` helper and its SetUp.
class Records : public Lifecycle, public ::testing::WithParamInterface<RecordCase> {
protected:
    // Count 0 gives the empty id. Any other count gives `<count>-<pid>`, for example 2 in process
    // 4321 gives `2-4321`.
    std::string idOf(int count) const {
        return count == 0 ? "" : std::to_string(count) + "-" + std::to_string(getpid());
    }
    // For example, `{2,0}` in process 4321 gives `2-4321-0.prs`, and `{0,0}` gives `-0.prs`.
    std::string fileOf(const PhaseName& p) const { return idOf(p.first) + "-" + std::to_string(p.second) + ".prs"; }
};

TEST_P(Records, AReplyNamesAnIdOnlyWhenARecordIsKeptUnderIt) {
    const RecordCase& c = GetParam();
    // The Fetch model's statement names this servlet, so its later phases have a source that is
    // registered by this name.
    addServlet("127.0.0.1", "Svc_0", ports.port(2));
    loadModels("T:\n{\na = \"1\"\n}\nFetch:\n{\nb = 127.0.0.1:Svc_0.Obj.field\n}\n");
    info.engineState = c.halted ? 1 : 0;
    // Planting comes before the `rmdir`. The case that removes InProgress plants nothing, since
    // `rmdir` fails on a non-empty directory.
    for (const PhaseName& p : c.planted) Files::write(tree.inProgress() + "/" + fileOf(p), "planted");
    if (c.noInProgress) {
        ASSERT_EQ(rmdir(tree.inProgress().c_str()), 0);
    }
    Map r = request(c.model);
    for (const auto& kv : c.sent) r[kv.first] = kv.second;

    Outcome out = run(r);
    ASSERT_TRUE(out.failed);
    EXPECT_EQ(out.reply["sysResultStatus"], "-1");
    // On a mismatch, the stream prints whatever id the reply wrongly carried.
    if (c.answeredCount == 0)
        EXPECT_EQ(out.reply.count("sysTransId"), 0u) << out.reply["sysTransId"];
    else
        EXPECT_EQ(out.reply["sysTransId"], idOf(c.answeredCount));
    std::vector<std::string> expected;
    for (const PhaseName& p : c.failedFiles) expected.push_back(fileOf(p));
    EXPECT_EQ(failed(), expected);
    // The answered record says so itself.
    for (const PhaseName& p : c.failedFiles) {
        Map phase = readPhase(tree.failed() + "/" + fileOf(p));
        EXPECT_EQ(phase.count("sysTransId") ? phase["sysTransId"] : "", idOf(p.first)) << fileOf(p);
        // Only the phase saved at the catch holds the failure text, which must match what the
        // requester was told.
        if (phase["sysSavePoint"] == "doRequest exception Catch") {
            EXPECT_EQ(phase["sysResultString"], out.message);
        }
    }
    EXPECT_EQ(double(*transFailed), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Interpreter, Records, ::testing::ValuesIn(recordCases),
                         [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

// The fake peer listens where the engine is reached and accepts the halt request. A limit of 0
// means the first failure already reaches it.
TEST_F(Lifecycle, FailureLimitAsksTheEngineToHalt) {
    FakePeer engine(ports.base(), {FakePeer::reply({{"sysResultStatus", "0"}})});
    info.haltOnfailure = true;
    info.numbOfFailures = 0;
    Outcome out = run(request("Fails"));
    ASSERT_TRUE(out.failed);
    // Waits for the one map to arrive rather than reading `maps()` at once, then requires the
    // request to match exactly, key for key.
    ASSERT_TRUE(engine.waitForMaps(1));
    Map expected = {{"sysRequest", "Set Engine State"},
                    {"sysEngineState", "Halt"},
                    {"sysClientId", "Engine: Max transFailed reached"},
                    {"sysDebug", "True"},
                    {"sysReply", "True"}};
    EXPECT_EQ(engine.maps()[0], expected);
}

// One failure stays below the limit of 2, so the fake engine sees no connection at all.
TEST_F(Lifecycle, BelowTheFailureLimitNoHaltIsAsked) {
    FakePeer engine(ports.base());
    info.haltOnfailure = true;
    info.numbOfFailures = 2;
    Outcome out = run(request("Fails"));
    ASSERT_TRUE(out.failed);
    EXPECT_EQ(engine.connections(), 0);
}

// A failing mail or halt request is logged; the first failure is what the
// requester hears, and the transaction still reaches Failed.
struct SecondaryCase {
    const char* name;
    // `engineUp` false leaves no listener. `engineRefuses` makes the listener answer with status
    // `-1`.
    bool engineUp;
    bool engineRefuses;
    bool mailBroken;
};

std::ostream& operator<<(std::ostream& os, const SecondaryCase& c) { return os << c.name; }

class SecondaryFailure : public Lifecycle, public ::testing::WithParamInterface<SecondaryCase> {};

TEST_P(SecondaryFailure, DoesNotHideTheFirst) {
    const SecondaryCase& c = GetParam();
    std::unique_ptr<FakePeer> engine;
    // A peer is created only when the engine should be reachable, and it answers the halt request
    // with the status the case chose.
    if (c.engineUp)
        engine = std::make_unique<FakePeer>(
            ports.base(), std::vector<FakePeer::Conn>{FakePeer::reply(
                              {{"sysResultStatus", c.engineRefuses ? "-1" : "0"}, {"sysResultString", "no"}})});
    info.haltOnfailure = true;
    info.emailOnFailure = true;
    info.emailAddress = "ops@example.com";
    if (c.mailBroken) {
        // A non-empty directory where the script must go: it cannot be written.
        ASSERT_EQ(mkdir((tree.work() + "/#mailshot").c_str(), 0755), 0);
        Files::write(tree.work() + "/#mailshot/x", "");
    }
    // Taken before the run so the Failed file names below can be built from it.
    const std::string id = nextId();
    Outcome out = run(request("Fails"));
    ASSERT_TRUE(out.failed);
    // The same unknown-name failure as in the statement table. Neither the halt nor the mail may
    // replace it in the message or the reply.
    const std::string first = "ProcessMsg::loadField() - host name: nokey not found in registered list";
    EXPECT_EQ(out.message, first);
    EXPECT_EQ(out.reply["sysResultString"], first);
    EXPECT_EQ(double(*transFailed), 1.0);
    // Whatever the secondary failure, both phases still reach Failed under the id.
    EXPECT_EQ(failed(), (std::vector<std::string>{id + "-0.prs", id + "-1.prs"}));
    // The mail log stays empty when the script cannot be written. Otherwise it must mention the
    // configured address.
    std::string mail = Files::read(tree.mailLog());
    if (c.mailBroken)
        EXPECT_EQ(mail, "");
    else
        EXPECT_NE(mail.find("ops@example.com"), std::string::npos) << mail;
}

// Defined after the test body but before the instantiation, which is the only place it is used.
const SecondaryCase secondaryCases[] = {
    {"EverythingWorks", true, false, false},
    {"EngineUnreachable", false, false, false},
    {"EngineRefusesHalt", true, true, false},
    {"MailCannotBeWritten", true, false, true},
};

INSTANTIATE_TEST_SUITE_P(Interpreter, SecondaryFailure, ::testing::ValuesIn(secondaryCases),
                         [](const ::testing::TestParamInfo<SecondaryCase>& info) { return info.param.name; });

}  // namespace
