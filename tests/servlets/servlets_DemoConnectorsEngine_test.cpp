// The demonstration connectors behind the real engine: transactions that
// call ChargeDesk, TransferDesk and QVXML, and ChargeDesk's parameters set
// through the engine as an operator console would.
//
// The servlets run on the servlet host 127.0.0.2 (a UTS namespace of their
// own, see EngineProcess::startServlet); each instance serves one model.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "EngineProcess.h"
#include "Eventually.h"

namespace {

using Map = std::map<std::string, std::string>;

// Every servlet in this file is started on this host, and every request forwarded through the
// engine names it as sysServletHostName. It must match the host in each run_method target of
// specText.
const char* const host = "127.0.0.2";

// Accounts reads Status into billed after ChargeDesk's Get, so billed shows ChargeDesk's value and
// not the caller's input. It also reads a qualified ChargeDesk field into surname. Mail runs the
// QVXML calls inside try; the tests below expect that a missing key still ends the transaction
// with no catch assignment made.
const char* const specText = R"(Accounts:
{
  run_method 127.0.0.2:ChargeDesk_0.BillingAccount.Get
  billed = Status
  run_method 127.0.0.2:TransferDesk_0.Account.Set
  run_method 127.0.0.2:TransferDesk_0.BankDetails.Get
  surname = 127.0.0.2:ChargeDesk_0.BillingAccount.Surname
}
Mail:
{
  run_method 127.0.0.2:ChargeDesk_1.BillingAccount.Set
  try
  {
    run_method 127.0.0.2:QVXML_0.XML.Get
    run_method 127.0.0.2:QVXML_0.XML.Set
    sent = "1"
  }
  catch
  {
    caught = "1"
  }
}
)";

// Each test gets a fresh EngineProcess with demo.trs added before start. Servlets are started per
// test, so each test names only the instances it needs.
class DemoConnectorsEngine : public ::testing::Test {
protected:
    void SetUp() override {
        // The check comes before any spec is added, so on a host that lacks the namespaces nothing
        // is started at all.
        if (!EngineProcess::servletHostsWork()) GTEST_SKIP() << "needs unshare --uts (root) for servlet hosts";
        engine.addSpec("demo.trs", specText);
        // If start fails fatally, SetUp returns here and gtest does not run the test body.
        ASSERT_NO_FATAL_FAILURE(engine.start());
    }

    // std::map::insert leaves keys that are already present unchanged, so extra cannot replace the
    // three framework keys. For example, {"sysReply","False"} in extra is ignored and the call
    // still waits for a reply.
    Map transaction(const std::string& model, const Map& extra = {}) {
        Map request = {{"sysClientId", "test"}, {"sysTransName", model}, {"sysReply", "True"}};
        request.insert(extra.begin(), extra.end());
        return engine.call(request);
    }

    // A service request that the engine forwards to `instance`.
    Map forward(const std::string& instance, Map request) {
        // Unlike transaction, these assignments replace any same-named keys the caller passed, so
        // a forwarded request always goes as the console to this host's instance.
        request["sysClientId"] = "console";
        request["sysReply"] = "True";
        request["sysDebug"] = "True";
        request["sysServletName"] = instance;
        request["sysServletHostName"] = host;
        return engine.call(request);
    }

    // The servlet's log lines that `wanted` lists, from the `skip`-th on
    // (in the order written); waits (a bounded time) until there are `least`
    // of them, since a request child logs after it has replied. Sorted: the
    // children of one transaction's calls finish their logs in any order.
    std::vector<std::string> logged(const std::string& instance, const std::vector<std::string>& wanted,
                                    size_t skip = 0, size_t least = 0) {
        std::vector<std::string> lines;
        // The predicate re-reads the whole log on every try, so lines is cleared first or matches
        // would pile up across tries. With skip and least both 0 it holds at once, which makes the
        // call a plain snapshot. On timeout the last read is kept and the comparison in the test
        // fails.
        eventually(
            [&] {
                lines.clear();
                std::istringstream in(Files::read(engine.servletLogFile(instance)));
                for (std::string line; std::getline(in, line);)
                    if (std::find(wanted.begin(), wanted.end(), line) != wanted.end()) lines.push_back(line);
                return lines.size() >= skip + least;
            },
            10000);
        // The min guards the timeout case, where fewer than skip lines may have been read.
        // Example: 7 matching lines with skip 3 leave the last 4.
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(std::min(skip, lines.size())));
        return inAnyOrder(lines);
    }

    // Sorting makes comparisons ignore order but keep duplicates, so two identical expected lines
    // must both appear.
    static std::vector<std::string> inAnyOrder(std::vector<std::string> lines) {
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    EngineProcess engine;
};

// This filter decides which lines logged() collects; the servlets' other log output is ignored.
const std::vector<std::string> bracketsAndMethods = {"beginTransaction called",
                                                     "commitTransaction called",
                                                     "rollBackTransaction called",
                                                     "Get BillingAccount in Con2",
                                                     "Set BillingAccount",
                                                     "Set Account",
                                                     "Get BankDetails",
                                                     "Get Mail",
                                                     "Set Mail"};

TEST_F(DemoConnectorsEngine, GetAndSetOfBothAccountConnectorsInOneTransaction) {
    ASSERT_NO_FATAL_FAILURE(engine.startServlet("ChargeDesk", "ChargeDesk_0", host));
    ASSERT_NO_FATAL_FAILURE(engine.startServlet("TransferDesk", "TransferDesk_0", host));
    // Status "input" goes in, yet billed comes back "Active". ChargeDesk's Get therefore overwrote
    // Status before the billed assignment ran.
    Map reply = transaction("Accounts", {{"Status", "input"}});
    ASSERT_EQ(reply["sysResultStatus"], "0") << reply["sysResultString"];
    EXPECT_EQ(reply["billed"], "Active");
    // TransferDesk's bank details replaced ChargeDesk's answer in the map.
    EXPECT_EQ(reply["Key1"], "001");
    EXPECT_EQ(reply["Name"], "Jonas");
    EXPECT_EQ(reply["Surname"], "Berger");
    EXPECT_EQ(reply["Address1"], "12 Harbour Street");
    // The field reference in the spec's last line yields ChargeDesk's Surname, even though
    // TransferDesk's Surname now sits under the plain key.
    EXPECT_EQ(reply["surname"], "Lindqvist");
    EXPECT_EQ(reply["127.0.0.2:ChargeDesk_0.BillingAccount.Surname"], "Lindqvist");

    // There are two Gets against one run_method Get in the spec; the qualified Surname reference
    // accounts for the second, per this expectation.
    EXPECT_EQ(logged("ChargeDesk_0", bracketsAndMethods, 0, 4),
              inAnyOrder({"beginTransaction called", "Get BillingAccount in Con2", "Get BillingAccount in Con2",
                          "commitTransaction called"}));
    EXPECT_EQ(logged("TransferDesk_0", bracketsAndMethods, 0, 4),
              inAnyOrder({"beginTransaction called", "Set Account", "Get BankDetails", "commitTransaction called"}));
}

TEST_F(DemoConnectorsEngine, XmlKeyChecksFailAndRollBackTheTransactionEvenInsideTry) {
    ASSERT_NO_FATAL_FAILURE(engine.startServlet("ChargeDesk", "ChargeDesk_1", host));
    ASSERT_NO_FATAL_FAILURE(engine.startServlet("QVXML", "QVXML_0", host));
    const std::string prefix = "runStatement() - ERR: ServletRunnerProc::processMsg() - ERR: File::Get() - missing ";
    struct Case {
        const char* name;
        Map input;
        std::string status;
        std::string failure;
        std::string end;  // the bracket that ends the transaction in both servlets
    } cases[] = {
        {"allThreeKeys",
         {{"Mail Address", "a@b.c"}, {"Data", "<x/>"}, {"Data Size", "4"}},
         "0",
         "",
         "commitTransaction called"},
        {"noMailAddress",
         {{"Data", "<x/>"}, {"Data Size", "4"}},
         "-1",
         prefix + "Mail Address parameter ",
         "rollBackTransaction called"},
        {"noDataSize",
         {{"Mail Address", "a@b.c"}, {"Data", "<x/>"}},
         "-1",
         prefix + "Data Size parameter ",
         "rollBackTransaction called"},
    };
    // The servlets stay up across cases, so each case counts the lines already logged and checks
    // only the ones its transaction adds.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t xmlBefore = logged("QVXML_0", bracketsAndMethods).size();
        const size_t deskBefore = logged("ChargeDesk_1", bracketsAndMethods).size();
        Map reply = transaction("Mail", c.input);
        EXPECT_EQ(reply["sysResultStatus"], c.status);
        // A successful case has no sysResultString; the ternary maps that to "" so one comparison
        // covers both outcomes.
        EXPECT_EQ(reply.count("sysResultString") ? reply["sysResultString"] : "", c.failure);
        // caught is never set, even when the QVXML Set inside try fails; sent appears only when
        // all three keys are given.
        EXPECT_EQ(reply.count("caught"), 0u);
        EXPECT_EQ(reply.count("sent"), c.status == "0" ? 1u : 0u);
        EXPECT_EQ(logged("QVXML_0", bracketsAndMethods, xmlBefore, 4),
                  inAnyOrder({"beginTransaction called", "Get Mail", "Set Mail", c.end}));
        // ChargeDesk_1's Set ran before the try block, yet it ends with the same commit or
        // rollback bracket as QVXML_0.
        EXPECT_EQ(logged("ChargeDesk_1", bracketsAndMethods, deskBefore, 3),
                  inAnyOrder({"beginTransaction called", "Set BillingAccount", c.end}));
        if (c.status != "0") {
            // A failed transaction leaves a file in the failed directory, named by the reply's
            // sysTransId plus "-0.prs".
            EXPECT_TRUE(Files::exists(engine.tree.failed() + "/" + reply["sysTransId"] + "-0.prs"));
        }
    }
    // After one commit and two rollbacks, both instances' .tid files read back empty.
    EXPECT_EQ(Files::read(engine.tree.tid() + "/QVXML_0.tid"), "");
    EXPECT_EQ(Files::read(engine.tree.tid() + "/ChargeDesk_1.tid"), "");
}

TEST_F(DemoConnectorsEngine, LoginAndPasswordSetThroughTheEnginePublishTheObjectsAndHideThePassword) {
    ASSERT_NO_FATAL_FAILURE(engine.startServlet("ChargeDesk", "ChargeDesk_0", host));
    const std::string password = "Sesame4711";
    struct Step {
        std::string name;
        std::string value;
        std::string echoed;  // sysParamValue in the reply
    } steps[] = {{"Login", "clerk", "clerk"}, {"Password", password, ""}};
    for (const Step& step : steps) {
        Map reply = forward("ChargeDesk_0",
                            {{"sysRequest", "Set Param"}, {"sysParamName", step.name}, {"sysParamValue", step.value}});
        EXPECT_EQ(reply["sysResultStatus"], "0") << step.name << ": " << reply["sysResultString"];
        EXPECT_EQ(reply["sysRefresh"], "True") << step.name;
        EXPECT_EQ(reply["sysParamValue"], step.echoed) << step.name;
    }

    // Config values hide the password too. Index 0 carries the Login value and index 1 carries the
    // Password name with an empty value.
    Map values = forward("ChargeDesk_0", {{"sysRequest", "Get Config Values"}});
    EXPECT_EQ(values["sysConfigParamValue0"], "clerk");
    EXPECT_EQ(values["sysConfigParamName1"], "Password");
    EXPECT_EQ(values["sysConfigParamValue1"], "");

    Map spec = forward("ChargeDesk_0", {{"sysRequest", "Get Servlet Spec"}});
    std::vector<std::string> demoFields;
    // Fields are collected up to the first missing index. The 50 AN_OBJECT fields, from
    // AN_OBJECT0.A_FIELD0 to AN_OBJECT9.A_FIELD4, are ten objects of five fields each.
    for (int i = 0; spec.count("Field" + std::to_string(i)); ++i) {
        const std::string& field = spec["Field" + std::to_string(i)];
        if (field.find(".AN_OBJECT") != std::string::npos) demoFields.push_back(field);
    }
    ASSERT_EQ(demoFields.size(), 50u);
    EXPECT_EQ(demoFields.front(), "127.0.0.2:ChargeDesk_0.AN_OBJECT0.A_FIELD0");
    EXPECT_EQ(demoFields.back(), "127.0.0.2:ChargeDesk_0.AN_OBJECT9.A_FIELD4");

    // Stopping the engine terminates the servlet, so every log is complete.
    engine.stop();
    namespace fs = std::filesystem;
    for (const auto& entry : fs::recursive_directory_iterator(engine.tree.root())) {
        // Only files directly in the config directory are skipped; every other regular file under
        // the tree root, logs included, must lack the password.
        if (!entry.is_regular_file() || entry.path().parent_path() == engine.tree.config()) continue;
        EXPECT_EQ(Files::read(entry.path().string()).find(password), std::string::npos) << entry.path();
    }
    // The instance's .cfg is the one place where the password is stored.
    EXPECT_NE(Files::read(engine.tree.config() + "/ChargeDesk_0.cfg").find(password), std::string::npos);
}

}  // namespace
