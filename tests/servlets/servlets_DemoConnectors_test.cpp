// The demonstration connectors (ChargeDesk, TransferDesk, QVXML) through
// real requests: each program runs in a temporary tree behind a fake
// engine. One table per program gives what each declared method answers
// and logs, and how the program describes itself.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "ServletFixture.h"

namespace {

using Map = std::map<std::string, std::string>;

// One request to a connector method, with the checks on its reply and log. name labels the
// SCOPED_TRACE.
struct MethodCase {
    const char* name;
    std::string object;
    std::string method;
    Map extra;                        // request keys besides the framework's
    Map expected;                     // keys of the reply that are checked
    std::vector<std::string> absent;  // keys the reply must not have
    std::string logLine;              // what the call writes to the log
};

// One configuration parameter as the spec reply lists it. Its position in Program::params is the
// index k of its sysParam* keys.
struct Param {
    std::string name;
    std::string size;
    std::string allow;
    std::string display;
};

// One instantiation of the suite. The calls run in order against one servlet instance, so earlier
// Sets can affect later Gets.
struct Program {
    std::string name;
    std::vector<MethodCase> calls;
    // The spec reply, host and instance name left out, in listing order.
    std::vector<std::string> fields;
    std::vector<std::string> methods;
    std::vector<Param> params;
};

// gtest uses this to print a Program parameter in failure messages by its name instead of dumping
// its bytes.
void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

// ChargeDesk's preset record, which its BillingAccount Get answers.
const Map chargeAccount = {{"Key1", "0003"},           {"Name", "Maria"},
                           {"Surname", "Lindqvist"},   {"Address1", "12 Harbour Street"},
                           {"Address2", "Portsmouth"}, {"Address3", "United Kingdom"},
                           {"Status", "Active"}};

// TransferDesk's preset record. It has no Status key, and its Get reply must not carry one.
const Map transferAccount = {{"Key1", "001"},          {"Name", "Jonas"},
                             {"Surname", "Berger"},    {"Address1", "Lindenweg 7"},
                             {"Address2", "Freiburg"}, {"Address3", "79098 Freiburg"}};

// Every field differs from chargeAccount, so the echoed Set reply shows that each value was taken.
const Map otherAccount = {{"Key1", "9"},      {"Name", "n"},      {"Surname", "s"},    {"Address1", "a1"},
                          {"Address2", "a2"}, {"Address3", "a3"}, {"Status", "Closed"}};

// Six of the seven fields empty: a "Set" carrying only Key1.
const Map onlyKey1Set = {{"Key1", "9"},    {"Name", ""},     {"Surname", ""}, {"Address1", ""},
                         {"Address2", ""}, {"Address3", ""}, {"Status", ""}};

// The allow expression the spec reports for every ChargeDesk and TransferDesk parameter.
const std::string pattern = "^[A-Za-z0-9_]*$";
// This is the servlet's own text; through the engine the same failure arrives with "runStatement()
// - " in front.
const std::string mailMissing = "ERR: ServletRunnerProc::processMsg() - ERR: File::Get() - missing ";

// getAfterASetAnswersThePresets follows a Set, so a Set does not change what Get answers. Create,
// Update and Delete all log "Create …" and reply without Key1 or Status. Fields and methods are
// expected in alphabetical order.
const Program chargeDesk{
    "ChargeDesk",
    {
        {"getAnswersTheRecord", "BillingAccount", "Get", {}, chargeAccount, {}, "Get BillingAccount in Con2"},
        {"setTakesTheValues", "BillingAccount", "Set", otherAccount, otherAccount, {}, "Set BillingAccount"},
        {"getAfterASetAnswersThePresets", "BillingAccount", "Get", {}, chargeAccount, {}, "Get BillingAccount in Con2"},
        {"setAddsTheMissingKeysEmpty", "BillingAccount", "Set", {{"Key1", "9"}}, onlyKey1Set, {}, "Set BillingAccount"},
        {"create",
         "BillingAccount",
         "Create_Account",
         {{"Name", "x"}},
         {{"Name", "x"}},
         {"Key1", "Status"},
         "Create BillingAccount"},
        {"update", "BillingAccount", "Update_Account", {}, {}, {"Key1", "Status"}, "Create BillingAccount"},
        {"delete", "BillingAccount", "Delete_Account", {}, {}, {"Key1", "Status"}, "Create BillingAccount"},
        {"bankDetailsGet",
         "BillingBankDetails",
         "Get",
         {},
         {{"Key1", "0003"}, {"Name", "Maria"}, {"Surname", "Lindqvist"}},
         {"Status", "Address1"},
         "Get BankDetails"},
        {"bankDetailsSetChangesNothing",
         "BillingBankDetails",
         "Set",
         {{"Key1", "5"}},
         {{"Key1", "5"}},
         {"Name"},
         "Set BankDetails"},
        {"bankDetailsCreate", "BillingBankDetails", "Create_BankDetails", {}, {}, {"Key1"}, "Create BankDetails"},
        {"bankDetailsUpdate", "BillingBankDetails", "Update_BankDetails", {}, {}, {"Key1"}, "Create BankDetails"},
        {"bankDetailsDelete", "BillingBankDetails", "Delete_BankDetails", {}, {}, {"Key1"}, "Create BankDetails"},
    },
    {"BillingAccount.Address1", "BillingAccount.Address2", "BillingAccount.Address3", "BillingAccount.Key1",
     "BillingAccount.Name", "BillingAccount.Status", "BillingAccount.Surname", "BillingBankDetails.Key1",
     "BillingBankDetails.Name", "BillingBankDetails.Surname"},
    {"BillingAccount.Create_Account", "BillingAccount.Delete_Account", "BillingAccount.Get", "BillingAccount.Set",
     "BillingAccount.Update_Account", "BillingBankDetails.Create_BankDetails", "BillingBankDetails.Delete_BankDetails",
     "BillingBankDetails.Get", "BillingBankDetails.Set", "BillingBankDetails.Update_BankDetails"},
    {{"Login", "20", pattern, "True"}, {"Password", "20", pattern, "False"}},
};

// The Get log line is "Get Account" followed by exactly 56 dashes. logLine is matched as a whole
// line, so that count must be exact. A Set given Key1 and Name answers the other keys empty, as
// Address3 "" checks.
const Program transferDesk{
    "TransferDesk",
    {
        {"getAnswersSixFields",
         "Account",
         "Get",
         {},
         transferAccount,
         {"Status"},
         "Get Account" + std::string(56, '-')},
        {"setTakesTheValues",
         "Account",
         "Set",
         {{"Key1", "7"}, {"Name", "n"}},
         {{"Key1", "7"}, {"Name", "n"}, {"Address3", ""}},
         {"Status"},
         "Set Account"},
        {"getAfterASetAnswersThePresets",
         "Account",
         "Get",
         {},
         transferAccount,
         {},
         "Get Account" + std::string(56, '-')},
        {"create", "Account", "Create_Account", {}, {}, {"Key1"}, "Create Account"},
        {"update", "Account", "Update_Account", {}, {}, {"Key1"}, "Create Account"},
        {"delete", "Account", "Delete_Account", {}, {}, {"Key1"}, "Create Account"},
        {"bankDetailsGet",
         "BankDetails",
         "Get",
         {},
         {{"Key1", "001"}, {"Name", "Jonas"}, {"Surname", "Berger"}},
         {"Address1"},
         "Get BankDetails"},
        {"bankDetailsSetChangesNothing", "BankDetails", "Set", {}, {}, {"Key1"}, "Set BankDetails"},
        {"bankDetailsCreate", "BankDetails", "Create_BankDetails", {}, {}, {"Key1"}, "Create BankDetails"},
        {"bankDetailsUpdate", "BankDetails", "Update_BankDetails", {}, {}, {"Key1"}, "Create BankDetails"},
        {"bankDetailsDelete", "BankDetails", "Delete_BankDetails", {}, {}, {"Key1"}, "Create BankDetails"},
    },
    {"Account.Address1", "Account.Address2", "Account.Address3", "Account.Key1", "Account.Name", "Account.Surname",
     "BankDetails.Key1", "BankDetails.Name", "BankDetails.Surname"},
    {"Account.Create_Account", "Account.Delete_Account", "Account.Get", "Account.Set", "Account.Update_Account",
     "BankDetails.Create_BankDetails", "BankDetails.Delete_BankDetails", "BankDetails.Get", "BankDetails.Set",
     "BankDetails.Update_BankDetails"},
    {{"Connection String", "20", pattern, "True"},
     {"Login", "20", pattern, "True"},
     {"Password", "20", pattern, "False"}},
};

// QVXML declares no fields. A missing key fails with -1 and the first missing one named, in the
// order Mail Address, Data, Data Size. With no keys at all, Mail Address is reported and Data is
// absent from the reply.
const Program qvxml{
    "QVXML",
    {
        {"getChangesNothing",
         "XML",
         "Get",
         {{"Data", "<a/>"}},
         {{"Data", "<a/>"}},
         {"sysResultStatus", "sysResultString"},
         "Get Mail"},
        {"setWithTheThreeKeys",
         "XML",
         "Set",
         {{"Mail Address", "a@b.c"}, {"Data", ""}, {"Data Size", "0"}},
         {{"Mail Address", "a@b.c"}, {"Data", ""}, {"Data Size", "0"}},
         {"sysResultStatus", "sysResultString"},
         "Set Mail"},
        {"setWithoutMailAddress",
         "XML",
         "Set",
         {{"Data", "<a/>"}, {"Data Size", "4"}},
         {{"sysResultStatus", "-1"}, {"sysResultString", mailMissing + "Mail Address parameter "}},
         {},
         "Set Mail"},
        {"setWithoutAnyReportsTheMailAddress",
         "XML",
         "Set",
         {},
         {{"sysResultStatus", "-1"}, {"sysResultString", mailMissing + "Mail Address parameter "}},
         {"Data"},
         "Set Mail"},
        {"setWithoutData",
         "XML",
         "Set",
         {{"Mail Address", "a@b.c"}, {"Data Size", "4"}},
         {{"sysResultStatus", "-1"}, {"sysResultString", mailMissing + "Data parameter "}},
         {},
         "Set Mail"},
        {"setWithoutDataSize",
         "XML",
         "Set",
         {{"Mail Address", "a@b.c"}, {"Data", "<a/>"}},
         {{"sysResultStatus", "-1"}, {"sysResultString", mailMissing + "Data Size parameter "}},
         {},
         "Set Mail"},
    },
    {},
    {"XML.Get", "XML.Set"},
    {{"Receive", "4", "", "True"}},
};

class DemoConnector : public ServletFixture, public testing::WithParamInterface<Program> {
protected:
    // GetParam() is already usable in the constructor, so each instantiation starts its own
    // program.
    DemoConnector() : ServletFixture(GetParam().name) {}

    // This collects prefix0, prefix1, … until the first missing index; a gap hides everything
    // after it. For example, Field0, Field1 and Field3 yield two values.
    static std::vector<std::string> indexed(const Map& m, const std::string& prefix) {
        std::vector<std::string> values;
        for (int i = 0; m.count(prefix + std::to_string(i)); ++i) values.push_back(m.at(prefix + std::to_string(i)));
        return values;
    }
};

TEST_P(DemoConnector, EachDeclaredMethodAnswersAndLogs) {
    for (const MethodCase& c : GetParam().calls) {
        SCOPED_TRACE(c.name);
        // The framework keys are set after the copy, so a case's extra cannot override them.
        Map request = c.extra;
        request["sysClientId"] = "engine";
        request["sysObject"] = c.object;
        request["sysMethod"] = c.method;
        const size_t logged = s.log().size();
        Map reply = s.request(request);
        // The "<absent>" marker tells a missing key apart from an expected empty value; Address3
        // "" requires the key to be present.
        for (const auto& [key, value] : c.expected) EXPECT_EQ(reply.count(key) ? reply[key] : "<absent>", value) << key;
        for (const std::string& key : c.absent) EXPECT_EQ(reply.count(key), 0u) << key;
        // The daemon's own lines may come between the two.
        const std::string calling = "Calling: " + s.instance + "." + c.object + "." + c.method + "\n";
        ASSERT_TRUE(s.waitForLog(calling, logged)) << s.log().substr(logged);
        // This points at the newline that ends the Calling line, so the next search can match the
        // call's log line right after it or further on.
        const size_t called = s.log().find(calling, logged) + calling.size() - 1;
        EXPECT_TRUE(s.waitForLog("\n" + c.logLine + "\n", called)) << s.log().substr(logged);
    }
}

TEST_P(DemoConnector, BracketsAndFinishOnlyLog) {
    struct Step {
        const char* method;
        const char* id;
        const char* line;
    } steps[] = {
        {"BeginTransaction", "41", "beginTransaction called"},
        {"CommitTransaction", "41", "commitTransaction called"},
        {"BeginTransaction", "42", "beginTransaction called"},
        {"RollBackTransaction", "42", "rollBackTransaction called"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.method);
        const size_t logged = s.log().size();
        // The bracket requests carry only sysMethod and sysTransaction, with no sysObject.
        Map reply = s.request({{"sysClientId", "engine"}, {"sysMethod", step.method}, {"sysTransaction", step.id}});
        // Success here means the reply has no sysResultStatus at all.
        EXPECT_EQ(reply.count("sysResultStatus"), 0u) << reply["sysResultString"];
        EXPECT_TRUE(s.waitForLog(std::string(step.line) + "\n", logged));
    }
    // After one commit and one rollback, no transaction record remains.
    EXPECT_TRUE(s.tidRecords().empty());
    EXPECT_EQ(s.terminate()["sysResultStatus"], "0");
    // finish must be logged directly after the terminate notice.
    EXPECT_NE(s.log().find(" RECEIVED TERMINATE REQUEST\nfinish called\n"), std::string::npos) << s.log();
}

TEST_P(DemoConnector, DescribesItselfInTheFrameworksOrder) {
    const std::string instance = s.instance;
    Map spec = s.request({{"sysClientId", "engine"}, {"sysRequest", "Get Servlet Spec"}, {"sysServletName", instance}});
    // The reply key is used as spelled; the host it gives qualifies every expected field and
    // method.
    const std::string host = s.request({{"sysClientId", "engine"}, {"sysRequest", "Ping"}})["sysRepyingHost"];
    std::vector<std::string> fields, methods;
    for (const std::string& f : GetParam().fields) fields.push_back(host + ":" + instance + "." + f);
    for (const std::string& m : GetParam().methods) methods.push_back(host + ":" + instance + "." + m);
    EXPECT_EQ(indexed(spec, "Field"), fields);
    EXPECT_EQ(indexed(spec, "Method"), methods);

    std::vector<std::string> names;
    // Size, allow and display are checked per index, and the names are then compared as one
    // ordered list with the sysConfigParamName entries.
    for (size_t k = 0; k < GetParam().params.size(); ++k) {
        const Param& p = GetParam().params[k];
        const std::string i = std::to_string(k);
        names.push_back(p.name);
        EXPECT_EQ(spec["sysParamSize" + i], p.size) << p.name;
        EXPECT_EQ(spec["sysParamAllow" + i], p.allow) << p.name;
        EXPECT_EQ(spec["sysParamDisplay" + i], p.display) << p.name;
    }
    EXPECT_EQ(indexed(spec, "sysConfigParamName"), names);

    // The fake engine's first received map must name the servlet type and the program.
    ASSERT_TRUE(s.engine->waitForMaps(1));
    EXPECT_EQ(s.engine->maps()[0]["sysServletType"], "1");
    EXPECT_EQ(s.engine->maps()[0]["sysServletTypeName"], GetParam().name);
}

TEST(QVXML, AnUnsetReceiveIsReportedAndCallsAreServedAsUsual) {
    const std::string skipLine = "Parameters not set skipping initialization \n";
    // Two fresh harnesses run: one with no stored parameters and one with Receive stored before
    // the servlet starts.
    for (bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "stored" : "unset");
        ServletHarness s("QVXML");
        if (stored) s.storeParams({{"Receive", "yes"}});
        s.startEngine();
        s.startServlet();
        ASSERT_TRUE(s.waitDaemon()) << s.output();
        // The skip line appears in the startup output only when Receive was not stored; calls are
        // answered either way.
        EXPECT_EQ(s.output().find(skipLine) != std::string::npos, !stored) << s.output();
        Map reply = s.request({{"sysClientId", "engine"}, {"sysObject", "XML"}, {"sysMethod", "Get"}});
        EXPECT_EQ(reply.count("sysResultStatus"), 0u) << reply["sysResultString"];
        // init runs again with the value set: nothing more to report.
        Map set = s.request({{"sysClientId", "console"},
                             {"sysRequest", "Set Param"},
                             {"sysParamName", "Receive"},
                             {"sysParamValue", "no"}});
        EXPECT_EQ(set["sysRefresh"], "True");
        EXPECT_EQ(s.terminate()["sysResultStatus"], "0");
        // This is checked in the log, not the output: after Set Param gives Receive a value,
        // nothing there reports skipping.
        EXPECT_EQ(s.log().find(skipLine), std::string::npos);
    }
}

// The lambda names each instantiation after its program, for example
// Programs/DemoConnector.EachDeclaredMethodAnswersAndLogs/QVXML.
INSTANTIATE_TEST_SUITE_P(Programs, DemoConnector, testing::Values(chargeDesk, transferDesk, qvxml),
                         [](const testing::TestParamInfo<Program>& info) { return info.param.name; });

}  // namespace
