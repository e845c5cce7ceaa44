// The operator console's commands against the real engine daemon (and, for
// "Tmp Servlet Conf", the real QVFieldModifier servlet), each scenario in a
// private tree on its own ports.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "EngineProcess.h"

namespace {

typedef std::map<std::string, std::string> Map;

// Pay sets paid to "yes", which is what pay() runs and what tests check to see the model still
// works.
const std::string payModel = "Pay:\n{\npaid = \"yes\"\n}\n";

// Each test gets its own engine, with pay.trs installed and the daemon started by SetUp.
class ConsoleEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        engine.addSpec("pay.trs", payModel);
        engine.start();
    }

    // A console command: a synchronous one is answered by the daemon, an
    // asynchronous one by a request child because it asks for a reply.
    Map command(Map request) {
        // emplace keeps any sysClientId or sysReply the caller gave.
        request.emplace("sysClientId", "console");
        request.emplace("sysReply", "True");
        return engine.call(request);
    }
    // These keys overwrite anything the caller passes in data, so the run always names the model
    // and the "till" client.
    Map pay(const std::string& model = "Pay", Map data = {}) {
        data["sysTransName"] = model;
        data["sysClientId"] = "till";
        data["sysReply"] = "True";
        return engine.call(data);
    }
    // As the expected strings show, the daemon puts this prefix in front of its synchronous
    // commands' failure texts.
    static std::string failurePrefix() { return "ERR: Messenger::serviceMsgProc() - "; }

    EngineProcess engine;
};

TEST_F(ConsoleEndToEnd, ConsoleParametersAreStoredAndKeptAcrossARestart) {
    // Each parameter is set separately. Halt On Failure also carries the failure count.
    for (const Map& set : std::vector<Map>{
             {{"sysParam", "Audit"}, {"sysValue", "False"}},
             {{"sysParam", "EMail"}, {"sysValue", "ops@example.com"}},
             {{"sysParam", "Halt On Failure"}, {"sysValue", "True"}, {"sysNumbOfFailures", "3"}},
             {{"sysParam", "Encryption"}, {"sysValue", "True"}},
         }) {
        Map request = set;
        request["sysRequest"] = "Set Console Param";
        EXPECT_EQ(command(request)["sysResultStatus"], "0") << set.at("sysParam");
    }
    // An e-mail value that starts with "-f" is refused with -1. The golden file below keeps the
    // address set before it.
    Map refused = command({{"sysRequest", "Set Console Param"}, {"sysParam", "EMail"}, {"sysValue", "-f evil"}});
    EXPECT_EQ(refused["sysResultStatus"], "-1");

    // ConsoleParameters holds every parameter, including ones never set, as name NUL value NUL
    // pairs in name order. The explicit lengths keep the embedded NULs, which a plain literal
    // would stop at: for example, "auditTrail\0false\0" is 10+1+5+1 = 17 bytes.
    const std::string golden = std::string("auditTrail\0false\0", 17) +
                               std::string("emailAddress\0ops@example.com\0", 29) +
                               std::string("emailOnFailure\0false\0", 21) + std::string("haltOnfailure\0true\0", 19) +
                               std::string(
                                   "numbOfFailures\0"
                                   "3\0",
                                   17) +
                               std::string("restartConnectors\0false\0", 24) +
                               std::string("transactionMode\0false\0", 22) + std::string("useEncryption\0true\0", 19);
    EXPECT_EQ(Files::read(engine.tree.work() + "/ConsoleParameters"), golden);

    // After a restart, the values must come back from the file, not from the daemon's memory.
    ASSERT_TRUE(engine.stop());
    engine.start();
    Map state = command({{"sysRequest", "Get Engine State"}});
    EXPECT_EQ(state["sysAudit"], "False");
    EXPECT_EQ(state["sysEmailAddress"], "ops@example.com");
    EXPECT_EQ(state["sysHaltOnFailure"], "True");
    EXPECT_EQ(state["sysNumbOfFailures"], "3");
    EXPECT_EQ(state["sysEncryption"], "True");
    EXPECT_EQ(state["sysEmailOnFailure"], "False");
}

TEST_F(ConsoleEndToEnd, AnUploadWithCarriageReturnsIsInstalledAndRuns) {
    const std::string longComment = "// " + std::string(300, 'c');
    // Every uploaded line ends in "\r\n", and one of them is over 300 characters long.
    Map reply = command({{"sysRequest", "Register Transaction"},
                         {"sysFileName", "upload.trs"},
                         {"sysLine0", ""},
                         {"sysTextLine0", "Upload:\r\n"},
                         {"sysTextLine1", "{\r\n"},
                         {"sysTextLine2", "uploaded = \"1\"\r\n"},
                         {"sysTextLine3", "}\r\n"},
                         {"sysTextLine4", longComment + "\r\n"},
                         {"sysInstall", "True"}});
    ASSERT_EQ(reply["sysResultStatus"], "0") << reply["sysResultString"];
    // The installed file has plain '\n' endings, and the long line is kept whole.
    EXPECT_EQ(Files::read(engine.tree.spec() + "/upload.trs"),
              "Upload:\n{\nuploaded = \"1\"\n}\n" + longComment + "\n");

    Map run = pay("Upload");
    EXPECT_EQ(run["sysResultStatus"], "0") << run["sysResultString"];
    EXPECT_EQ(run["uploaded"], "1");
    // Installing the upload adds Upload and leaves Pay running.
    EXPECT_EQ(pay()["sysResultStatus"], "0");

    // Get Trans Code reads the installed file, so the '\r' the upload carried is no longer there.
    Map code = command({{"sysRequest", "Get Trans Code"}, {"sysTransName", "Upload"}});
    EXPECT_EQ(code["sysFileName"], "upload.trs");
    EXPECT_EQ(code["sysTextLine0"], "Upload:");
    EXPECT_EQ(code["sysTextLine4"], longComment);
}

TEST_F(ConsoleEndToEnd, EachRefusedFileNameLeavesNoFile) {
    const std::vector<std::string> spec = Files::list(engine.tree.spec());
    const std::vector<std::string> work = Files::list(engine.tree.work());
    // Each name is refused by all three file-taking commands with the same text. The names include
    // empty, dot names, paths leaving or entering directories, and names of files the engine keeps
    // in its work directory.
    for (const std::string name : {"", ".", "..", "../escape.trs", "../work/engine.pid", "sub/x.trs",
                                   "ConsoleParameters", "#mailshot", "engine.pid", "engine.log"}) {
        for (const std::string request : {"Register Transaction", "Install", "Reload Transactions"}) {
            Map reply = command(
                {{"sysRequest", request}, {"sysFileName", name}, {"sysData", payModel}, {"sysInstall", "True"}});
            EXPECT_EQ(reply["sysResultStatus"], "-1") << request << " >" << name << "<";
            EXPECT_EQ(reply["sysResultString"], failurePrefix() +
                                                    "ERR: sysFileName must name a file of its own directly inside the "
                                                    "specification directory: >" +
                                                    name + "<");
        }
    }
    // The refusals create, change or remove no entry in spec or work, nothing appears above the
    // tree, and the engine keeps running and serving Pay.
    EXPECT_EQ(Files::list(engine.tree.spec()), spec);
    EXPECT_EQ(Files::list(engine.tree.work()), work);
    EXPECT_FALSE(Files::exists(engine.tree.root() + "/escape.trs"));
    EXPECT_EQ(command({{"sysRequest", "Get Engine State"}})["sysEngineState"], "Run");
    EXPECT_EQ(pay()["sysResultStatus"], "0");
}

TEST_F(ConsoleEndToEnd, ABrokenUploadAndABrokenReloadLeaveTheOldModelsRunning) {
    // Extra parses, but the second Pay does not, so the file as a whole fails.
    const std::string broken = "Extra:\n{\nx = \"1\"\n}\nPay:\n{\nnot a statement\n}\n";
    Map upload = command({{"sysRequest", "Register Transaction"},
                          {"sysFileName", "broken.trs"},
                          {"sysData", broken},
                          {"sysInstall", "True"}});
    EXPECT_EQ(upload["sysResultStatus"], "-1");
    EXPECT_NE(upload["sysResultString"].find("Syntax error"), std::string::npos) << upload["sysResultString"];

    // The reload of the same broken file reverts to the previous table.
    Map reload = command({{"sysRequest", "Reload Transactions"}, {"sysFileName", "broken.trs"}});
    EXPECT_EQ(reload["sysResultStatus"], "-1");
    EXPECT_EQ(reload["sysResultString"],
              failurePrefix() + "ERR: while trying to parse the cmd file reverted to old Transaction Spec");

    Map models = command({{"sysRequest", "List Models"}});
    EXPECT_EQ(models["sysModelName0"], "Pay");
    // Extra parsed before the error but must not be installed.
    EXPECT_FALSE(models.count("sysModelName1")) << "the half-installed Extra must not be there";
    EXPECT_EQ(command({{"sysRequest", "Get Engine State"}})["sysEngineState"], "Run");
    Map run = pay();
    EXPECT_EQ(run["sysResultStatus"], "0") << run["sysResultString"];
    EXPECT_EQ(run["paid"], "yes");

    // A good reload replaces the whole table.
    engine.addSpec("other.trs", "Other:\n{\nz = \"1\"\n}\n");
    // A successful reload drops Pay because the new table comes only from other.trs.
    EXPECT_EQ(command({{"sysRequest", "Reload Transactions"}, {"sysFileName", "other.trs"}})["sysResultStatus"], "0");
    EXPECT_EQ(pay()["sysResultString"], "No spec for transaction: Pay");
    EXPECT_EQ(pay("Other")["sysResultStatus"], "0");
}

TEST_F(ConsoleEndToEnd, SuspendActivateAndDeleteKnownAndUnknownModels) {
    struct Step {
        std::string request;
        std::string model;
        std::string status;
        std::string text;        // sysResultString of a failure
        std::string payOutcome;  // sysResultString of the next run of Pay ("" for success)
    };
    // Each step is followed by a run of Pay that shows its effect. Model names are matched
    // case-sensitively, and once Pay is deleted, suspending it fails like any unknown model.
    const std::vector<Step> steps = {
        {"Suspend Model", "Pay", "0", "", "Model: Pay is suspended"},
        {"Suspend Model", "Nobody", "-1", "Cannot find Nobody in transaction spec", "Model: Pay is suspended"},
        {"Activate Model", "Pay", "0", "", ""},
        {"Activate Model", "pay", "-1", "Cannot find pay in transaction spec", ""},
        {"Delete Model", "Nobody", "-1", "Cannot find Nobody in transaction spec", ""},
        {"Delete Model", "Pay", "0", "", "No spec for transaction: Pay"},
        {"Suspend Model", "Pay", "-1", "Cannot find Pay in transaction spec", "No spec for transaction: Pay"},
    };
    for (const auto& s : steps) {
        Map reply = command({{"sysRequest", s.request}, {"sysModelName", s.model}});
        EXPECT_EQ(reply["sysResultStatus"], s.status) << s.request << " " << s.model;
        if (s.status == "-1") {
            EXPECT_EQ(reply["sysResultString"], failurePrefix() + s.text);
        }
        Map run = pay();
        if (s.payOutcome.empty())
            EXPECT_EQ(run["sysResultStatus"], "0") << s.request << " " << s.model << ": " << run["sysResultString"];
        else
            EXPECT_EQ(run["sysResultString"], s.payOutcome) << s.request << " " << s.model;
    }
    // Deletion leaves the file: the model returns with the next start.
    EXPECT_TRUE(Files::exists(engine.tree.spec() + "/pay.trs"));
}

// Keys of a listing with the given prefix, in index order.
std::vector<std::string> indexed(const Map& reply, const std::string& prefix) {
    // Counting stops at the first missing index, so entries after a gap are not collected.
    std::vector<std::string> values;
    for (int i = 0; reply.count(prefix + std::to_string(i)); ++i)
        values.push_back(reply.at(prefix + std::to_string(i)));
    return values;
}

TEST_F(ConsoleEndToEnd, AFailedTransactionIsListedEditedReRunAndRemoved) {
    // No model Typo exists, so the run fails and is kept in Failed under its transaction id.
    Map failed = pay("Typo", {{"amount", "5"}});
    ASSERT_EQ(failed["sysResultStatus"], "-1");
    const std::string id = failed["sysTransId"];
    ASSERT_FALSE(id.empty());

    Map list = command({{"sysRequest", "List Failed Trans"}});
    EXPECT_EQ(indexed(list, "FailedTrans"), std::vector<std::string>{id});
    EXPECT_EQ(list["TransPhase0"], "2");
    EXPECT_EQ(list["TransModel0"], "Typo");
    EXPECT_EQ(list["ClientId0"], "till");
    EXPECT_EQ(list["ResultString0"], "No spec for transaction: Typo");
    EXPECT_EQ(list["ServletName0"], "No Name");

    // sysLastPhase 1 asks for phases 0 and 1.
    Map points = command({{"sysRequest", "List Recovery Points"}, {"sysTransId", id}, {"sysLastPhase", "1"}});
    EXPECT_EQ(indexed(points, "PhaseNumber"), (std::vector<std::string>{"0", "1"}));

    Map phase = command({{"sysRequest", "Get Phase Data"}, {"sysTransId", id}, {"sysPhaseNumber", "0"}});
    Map saved;
    // Phase data comes back as indexed sysParameter/sysValue pairs, which are collected here into
    // a map.
    for (size_t i = 0; phase.count("sysParameter" + std::to_string(i)); ++i)
        saved[phase["sysParameter" + std::to_string(i)]] = phase["sysValue" + std::to_string(i)];
    EXPECT_EQ(saved["sysTransName"], "Typo");
    EXPECT_EQ(saved["amount"], "5");
    EXPECT_EQ(saved["sysSavePoint"], "doRequest Body Start");

    // The console sends every pair of the phase back, with its changes.
    saved["sysTransName"] = "Pay";
    saved["Data"] = std::string(2000, 'D');
    Map edit = {{"sysRequest", "Set Phase Data"}, {"sysTransId", id}, {"sysPhaseNumber", "0"}};
    int n = 0;
    // The pairs are sent in map order, which is byte order.
    for (const auto& [key, value] : saved) {
        edit["ParamName" + std::to_string(n)] = key;
        edit["ParamValue" + std::to_string(n++)] = value;
    }
    // A command that succeeds without a status of its own adds none.
    Map edited = command(edit);
    EXPECT_EQ(edited["sysRequest"], "Set Phase Data");
    EXPECT_FALSE(edited.count("sysResultStatus")) << edited["sysResultString"];
    Map reread = command({{"sysRequest", "Get Phase Data"}, {"sysTransId", id}, {"sysPhaseNumber", "0"}});
    // "Data" starts with an upper-case letter and so sorts before the lower-case and sys keys,
    // which makes it parameter 0 when read back.
    EXPECT_EQ(reread["sysParameter0"], "Data");
    EXPECT_EQ(reread["sysValue0"], std::string(2000, 'D'));

    // The re-run uses the edited phase, so it runs as Pay under a new id and keeps the added Data.
    Map rerun = command({{"sysRequest", "Run Recovery"}, {"sysTransId", id}, {"sysPhaseNumber", "0"}});
    EXPECT_EQ(rerun["sysResultStatus"], "0") << rerun["sysResultString"];
    Map result;
    for (size_t i = 0; rerun.count("sysParameter" + std::to_string(i)); ++i)
        result[rerun["sysParameter" + std::to_string(i)]] = rerun["sysValue" + std::to_string(i)];
    EXPECT_EQ(result["paid"], "yes");
    EXPECT_EQ(result["Data"], std::string(2000, 'D'));
    EXPECT_NE(result["sysTransId"], id);

    // A successful recovery removes the failed transaction's files and its entry in the listing.
    EXPECT_TRUE(Files::list(engine.tree.failed()).empty());
    EXPECT_EQ(indexed(command({{"sysRequest", "List Failed Trans"}}), "FailedTrans").size(), 0u);
    // The 2,000 characters of Data never reach the log.
    EXPECT_EQ(engine.log().find(std::string(2000, 'D')), std::string::npos);
}

TEST_F(ConsoleEndToEnd, AGapInThePhasesDoesNotBlockTheListing) {
    // Both transactions fail because their models do not exist, and each leaves phase files 0 and
    // 1.
    const std::string first = pay("Typo")["sysTransId"];
    const std::string second = pay("Missing")["sysTransId"];
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    // Phase 2 of the first transaction is gone; phase 3 was saved.
    const std::string failedDir = engine.tree.failed() + "/";
    // Copying phase 1 to phase 3 gives the first transaction files 0, 1 and 3.
    Files::write(failedDir + first + "-3.prs", Files::read(failedDir + first + "-1.prs"));

    Map list = command({{"sysRequest", "List Failed Trans"}});
    Map phases;
    for (size_t i = 0; list.count("FailedTrans" + std::to_string(i)); ++i)
        phases[list["FailedTrans" + std::to_string(i)]] = list["TransPhase" + std::to_string(i)];
    // The listing is expected to report 3 for the first transaction and 2 for the second.
    EXPECT_EQ(phases, (Map{{first, "3"}, {second, "2"}}));

    // Deleting succeeds without a status key, and it removes every file of the first transaction,
    // the one past the gap included, while the second's files stay.
    Map deleted = command({{"sysRequest", "Delete Failed Trans"}, {"sysTransId", first}});
    EXPECT_EQ(deleted["sysRequest"], "Delete Failed Trans");
    EXPECT_FALSE(deleted.count("sysResultStatus")) << deleted["sysResultString"];
    std::vector<std::string> left = Files::list(engine.tree.failed());
    EXPECT_EQ(left, (std::vector<std::string>{second + "-0.prs", second + "-1.prs"}));
}

// A real QVFieldModifier_0 daemon runs beside the engine, and its host is the machine's name in
// lower case.
class TmpServletConfEndToEnd : public ConsoleEndToEnd {
protected:
    void SetUp() override {
        ConsoleEndToEnd::SetUp();
        char name[256] = {};
        // The buffer is zeroed and one byte is held back, so the name stays terminated even if it
        // is truncated.
        ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
        host = name;
        for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The servlet's log file is created before the servlet is launched, because the wait below
        // reads that file.
        engine.tree.touchLog("QVFieldModifier_0.log");
        Daemon::Result launched =
            Daemon::run(Daemon::binPath("QVFieldModifier"), {"QVFieldModifier_0"}, engine.env, engine.tree.work());
        ASSERT_EQ(launched.exitCode, 0) << launched.out << launched.err;
        const std::string pidFile = engine.tree.work() + "/QVFieldModifier_0.pid";
        ASSERT_TRUE(Daemon::waitForFile(pidFile));
        // The pid file is written before the servlet listens, so the setup also waits for its log
        // line.
        servlet = Daemon::readPidFile(pidFile);
        ASSERT_GT(servlet, 0);
        // Its pid file comes before it listens.
        ASSERT_TRUE(engine.waitForText(engine.servletLogFile("QVFieldModifier_0"), "Waiting for a request!"));
    }
    void TearDown() override {
        // Only a servlet still alive is stopped, because one test has already stopped it.
        if (servlet > 0 && Daemon::alive(servlet)) Daemon::stop(servlet);
    }
    Map tmpServletConf() {
        return command({{"sysRequest", "Tmp Servlet Conf"},
                        {"sysServletHostName", host},
                        {"sysServletTypeName", "QVFieldModifier"},
                        {"sysModelName", "Pay"}});
    }
    // Used is "No" only once the instance Tmp Servlet Conf took has been released.
    std::string used() {
        return command({{"sysRequest", "Get Servlet Info"},
                        {"sysQueryServletName", "QVFieldModifier_0"},
                        {"sysQueryServletHostName", host}})["Used"];
    }

    std::string host;
    pid_t servlet = -1;
};

TEST_F(TmpServletConfEndToEnd, ARealServletDescribesItselfAndIsFreeAfterwards) {
    Map reply = tmpServletConf();
    // Each method is named as host:instance.Object.Method.
    const std::string prefix = host + ":QVFieldModifier_0.";
    EXPECT_EQ(reply["sysServletName"], "QVFieldModifier_0");
    EXPECT_EQ(indexed(reply, "Method"),
              (std::vector<std::string>{prefix + "Concatenator.Get", prefix + "Splitter.Get"}));
    EXPECT_EQ(reply["sysConfigParamName0"], "sysSplitField");
    EXPECT_EQ(used(), "No");
}

TEST_F(TmpServletConfEndToEnd, TheInstanceIsFreeAfterwardsEvenWhenTheServletIsDown) {
    // The request still succeeds and names the instance, but it carries no methods, and the log
    // records that the servlet could not be reached.
    ASSERT_TRUE(Daemon::stop(servlet));
    Map reply = tmpServletConf();
    EXPECT_EQ(reply["sysRequest"], "Get Servlet Spec");
    EXPECT_EQ(reply["sysServletName"], "QVFieldModifier_0");
    EXPECT_EQ(reply["sysResultStatus"], "0");
    EXPECT_FALSE(reply.count("Method0"));
    EXPECT_TRUE(engine.waitForLog("Tmp Servlet Conf - cannot reach QVFieldModifier_0"));
    EXPECT_EQ(used(), "No");
}

}  // namespace
