// What the real engine keeps of requests that fail before or while they
// run, and how those records come back through the console: refusals
// under the empty id, phase files that are never overwritten, re-runs of a
// saved map as it was saved.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "EngineProcess.h"
#include "Eventually.h"
#include "PersistStream.h"

namespace {

using namespace std::string_literals;
typedef std::map<std::string, std::string> Map;

class FailureRecords : public testing::Test {
protected:
    void SetUp() override {
        engine.addSpec("pay.trs", "Pay:\n{\npaid = \"yes\"\n}\n");
        engine.start();
    }

    Map command(Map request) {
        request.emplace("sysClientId", "console");
        request.emplace("sysReply", "True");
        return engine.call(request);
    }
    Map setState(const std::string& state) {
        return command({{"sysRequest", "Set Engine State"}, {"sysEngineState", state}});
    }
    Map phase(const std::string& dir, const std::string& name) const {
        Map m;
        PersistStream in(dir + "/" + name, std::ios::in);
        in >> m;
        return m;
    }

    EngineProcess engine;
};

struct RefusalCase {
    const char* name;
    Map request;
    bool halted;
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusals : public FailureRecords, public testing::WithParamInterface<RefusalCase> {};

// Each check of the frame that refuses a request before it has an id keeps
// the failure phase under the empty id, moved to Failed; a second refusal
// finds that name taken there and stays in InProgress.
TEST_P(Refusals, KeepTheirFailurePhaseUnderTheEmptyId) {
    const RefusalCase& c = GetParam();
    if (c.halted) {
        ASSERT_EQ(setState("Halt")["sysResultStatus"], "0");
    }
    Map request = c.request;
    request["sysReply"] = "True";

    Map reply = engine.call(request);
    EXPECT_EQ(reply["sysResultStatus"], "-1");
    EXPECT_EQ(reply["sysResultString"], c.message);
    EXPECT_EQ(reply["sysSavePoint"], "doRequest exception Catch");
    ASSERT_EQ(Files::list(engine.tree.failed()), std::vector<std::string>{"-0.prs"});
    Map saved = phase(engine.tree.failed(), "-0.prs");
    EXPECT_EQ(saved["sysSavePoint"], "doRequest exception Catch");
    EXPECT_EQ(saved["sysResultString"], c.message);
    for (const auto& [key, value] : request) EXPECT_EQ(saved[key], value) << key;

    request["second"] = "yes";
    engine.call(request);
    EXPECT_EQ(Files::list(engine.tree.failed()), std::vector<std::string>{"-0.prs"});
    EXPECT_EQ(Files::list(engine.tree.inProgress()), std::vector<std::string>{"-0.prs"});
    EXPECT_EQ(phase(engine.tree.inProgress(), "-0.prs")["second"], "yes");
    EXPECT_FALSE(phase(engine.tree.failed(), "-0.prs").count("second"));
}

INSTANTIATE_TEST_SUITE_P(
    FailureRecords, Refusals,
    testing::Values(RefusalCase{"TooFewKeys", {}, false, "insufficient parameters"},
                    RefusalCase{"NoClientId", {{"sysTransName", "Pay"}}, false, "Missing sysClientId in input data"},
                    RefusalCase{"NoTransName", {{"sysClientId", "c"}}, false, "Missing sysTransName in input data"},
                    RefusalCase{
                        "EngineHalted", {{"sysClientId", "c"}, {"sysTransName", "Pay"}}, true, "Engine is halted"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// A transaction refused while the engine was halted is listed under the
// empty id and, once the engine runs again, re-run from its saved keys.
TEST_F(FailureRecords, ARequestRefusedWhileHaltedIsReRunAfterRun) {
    ASSERT_EQ(setState("Halt")["sysResultStatus"], "0");
    engine.call({{"sysTransName", "Pay"}, {"sysClientId", "till"}, {"amount", "12"}, {"sysReply", "True"}});
    ASSERT_EQ(setState("Run")["sysResultStatus"], "0");

    Map list = command({{"sysRequest", "List Failed Trans"}});
    EXPECT_EQ(list["FailedTrans0"], "");
    EXPECT_EQ(list["TransModel0"], "Pay");
    EXPECT_EQ(list["ClientId0"], "till");
    EXPECT_EQ(list["ResultString0"], "Engine is halted");
    EXPECT_FALSE(list.count("FailedTrans1"));

    Map rerun = command({{"sysRequest", "Run Recovery"}, {"sysTransId", ""}, {"sysPhaseNumber", "0"}});
    EXPECT_EQ(rerun["sysResultStatus"], "0") << rerun["sysResultString"];
    Map echoed;
    for (int i = 0; rerun.count("sysParameter" + std::to_string(i)); ++i)
        echoed[rerun["sysParameter" + std::to_string(i)]] = rerun["sysValue" + std::to_string(i)];
    EXPECT_EQ(echoed["paid"], "yes");
    EXPECT_EQ(echoed["amount"], "12");
    EXPECT_TRUE(Files::list(engine.tree.failed()).empty());
}

// Rows a connector sent while the engine was halted: the first refusal is
// recorded in Failed under the empty id, the next in InProgress. The
// README's delete of that "-0" record leaves nothing of either, and the
// refusals of a later halt are recorded again.
TEST_F(FailureRecords, DeletingTheRecordOfRefusalsLeavesNoneAndALaterRefusalIsRecordedAgain) {
    const auto refusedRow = [&](const std::string& row) {
        Map reply = engine.call(
            {{"sysTransName", "Pay"}, {"sysClientId", "OciConnector_0"}, {"row", row}, {"sysReply", "True"}});
        EXPECT_EQ(reply["sysResultString"], "Engine is halted");
    };
    const std::vector<std::string> record{"-0.prs"};
    ASSERT_EQ(setState("Halt")["sysResultStatus"], "0");
    refusedRow("1");
    refusedRow("2");
    ASSERT_EQ(Files::list(engine.tree.failed()), record);
    ASSERT_EQ(Files::list(engine.tree.inProgress()), record);
    ASSERT_EQ(setState("Run")["sysResultStatus"], "0");

    EXPECT_NE(command({{"sysRequest", "Delete Failed Trans"}, {"sysTransId", ""}})["sysResultStatus"], "-1");
    EXPECT_EQ(Files::list(engine.tree.failed()), std::vector<std::string>{});
    EXPECT_EQ(Files::list(engine.tree.inProgress()), std::vector<std::string>{});

    ASSERT_EQ(setState("Halt")["sysResultStatus"], "0");
    refusedRow("3");
    ASSERT_EQ(Files::list(engine.tree.failed()), record);
    EXPECT_EQ(phase(engine.tree.failed(), "-0.prs")["row"], "3");
    Map list = command({{"sysRequest", "List Failed Trans"}});
    EXPECT_EQ(list["FailedTrans0"], "");
    EXPECT_EQ(list["ClientId0"], "OciConnector_0");
}

// A saved map that carries sysAsync is re-run with it: the answer is the
// dispatcher's immediate "0", the failed files go at once, and the re-run
// itself, failing again, lands in Failed under its new id.
TEST_F(FailureRecords, ASavedAsyncMapReRunGetsTheImmediateAnswer) {
    Files::write(engine.tree.failed() + "/7-70-0.prs", "sysAsync\0True\0sysClientId\0till\0sysTransName\0Gone\0"s);

    Map rerun = command({{"sysRequest", "Run Recovery"}, {"sysTransId", "7-70"}, {"sysPhaseNumber", "0"}});
    EXPECT_EQ(rerun["sysResultStatus"], "0");
    EXPECT_FALSE(Files::exists(engine.tree.failed() + "/7-70-0.prs"));
    eventually([&] { return Files::list(engine.tree.failed()).size() >= 2; }, 10000);
    std::vector<std::string> failed = Files::list(engine.tree.failed());
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(phase(engine.tree.failed(), failed[1])["sysResultString"], "No spec for transaction: Gone");
}

// A phase file under the name a transaction would take (made by hand, or
// restored) stays as it was; the transaction fails like any other, with a
// Failed record under a fresh id, and its reply names no server path.
TEST_F(FailureRecords, ACollidingPhaseNameFailsTheTransactionWithARecord) {
    // The next transaction takes count 1 in a request child whose process
    // id is not known beforehand: plant the name for every pid that the
    // next processes of the machine may get.
    pid_t next = 0;
    std::ifstream("/proc/sys/kernel/ns_last_pid") >> next;
    const std::string earlier = "sysTransName\0Earlier\0"s;
    for (pid_t p = next + 1; p < next + 3000; ++p)
        Files::write(engine.tree.inProgress() + "/1-" + std::to_string(p) + "-0.prs", earlier);

    Map reply = engine.call({{"sysTransName", "Pay"}, {"sysClientId", "till"}, {"sysReply", "True"}});
    ASSERT_EQ(reply["sysResultStatus"], "-1") << "the request child's pid fell outside the planted range";
    const std::string id = reply["sysTransId"];
    ASSERT_EQ(id.substr(0, 2), "2-");
    const std::string taken = "1-" + id.substr(2);
    EXPECT_EQ(reply["sysResultString"],
              "Transaction id " + taken + " is taken: phase 0 of transaction " + taken + " exists already");
    EXPECT_EQ(reply["sysResultString"].find('/'), std::string::npos);
    EXPECT_EQ(Files::read(engine.tree.inProgress() + "/" + taken + "-0.prs"), earlier);

    Map record = phase(engine.tree.failed(), id + "-0.prs");
    EXPECT_EQ(record["sysSavePoint"], "doRequest exception Catch");
    EXPECT_EQ(record["sysResultString"], reply["sysResultString"]);
    EXPECT_EQ(Files::list(engine.tree.failed()), std::vector<std::string>{id + "-0.prs"});
    EXPECT_EQ(engine.ask("Get Engine State")["sysTransFailed"], "1");
}

// An upload that would not parse is refused and never stored, so the next
// start of the engine reads only what it can run.
TEST_F(FailureRecords, ABrokenUploadIsRefusedAndTheEngineStillRestarts) {
    Map reply = command({{"sysRequest", "Register Transaction"},
                         {"sysFileName", "broken.trs"},
                         {"sysData", "Broken:\n{\nnot a statement\n}"}});
    EXPECT_EQ(reply["sysResultStatus"], "-1");
    EXPECT_NE(reply["sysResultString"].find("Syntax error"), std::string::npos) << reply["sysResultString"];
    EXPECT_FALSE(Files::exists(engine.tree.spec() + "/broken.trs"));

    ASSERT_TRUE(engine.stop());
    engine.start();
    EXPECT_EQ(engine.call({{"sysTransName", "Pay"}, {"sysClientId", "till"}, {"sysReply", "True"}})["paid"], "yes");
}

}  // namespace
