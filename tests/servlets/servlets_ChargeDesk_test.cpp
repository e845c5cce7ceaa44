// ChargeDesk's parameters through real requests behind a fake engine: the
// demonstration objects appear once Login and Password are both set, and
// the password never shows in a log, a dump or a reply.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "Files.h"
#include "ServletFixture.h"
#include "ServletHarness.h"

namespace {

using Map = std::map<std::string, std::string>;

// This is the line an init writes when Login or Password is still unset, and the space before the
// newline is part of the match.
const char* const skipLine = "Parameters not set skipping initialization \n";

// sysReply "True" asks for the answer after the change is handled. The test passes "False" to get
// the immediate acknowledgement instead.
Map setParam(const std::string& name, const std::string& value, const std::string& reply = "True") {
    return {{"sysClientId", "console"}, {"sysRequest", "Set Param"}, {"sysParamName", name},
            {"sysParamValue", value},   {"sysReply", reply},         {"sysDebug", "True"}};
}

// The declared objects as the spec reply names them, and the fields of the
// demonstration objects in listing order.
struct Described {
    std::set<std::string> objects;
    std::vector<std::string> demoFields;
};

// Reads Field0, Field1 and so on, then Method0 onward, each up to the first missing index. The
// object is the text after ":CD." up to the next dot, so "…:CD.AN_OBJECT3.A_FIELD2" adds
// AN_OBJECT3 and the field AN_OBJECT3.A_FIELD2.
Described describe(ServletHarness& s) {
    Map spec = s.request({{"sysClientId", "engine"}, {"sysRequest", "Get Servlet Spec"}, {"sysServletName", "CD"}});
    Described d;
    for (const char* prefix : {"Field", "Method"}) {
        for (int i = 0; spec.count(prefix + std::to_string(i)); ++i) {
            const std::string& value = spec[prefix + std::to_string(i)];
            const std::string rest = value.substr(value.find(":CD.") + 4);
            d.objects.insert(rest.substr(0, rest.find('.')));
            if (rest.compare(0, 9, "AN_OBJECT") == 0) d.demoFields.push_back(rest);
        }
    }
    return d;
}

std::vector<std::string> allDemoFields() {
    std::vector<std::string> fields;
    // Ten objects with five fields each make 50 names, from AN_OBJECT0.A_FIELD0 to
    // AN_OBJECT9.A_FIELD4, in the order the spec is compared against.
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 5; ++j) fields.push_back("AN_OBJECT" + std::to_string(i) + ".A_FIELD" + std::to_string(j));
    return fields;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    // Overlapping matches count, because each search resumes one character after the last hit.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(ChargeDesk, DemonstrationObjectsOnlyOnceLoginAndPasswordAreSet) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> params;
        bool published;
        size_t skipLines;  // in the daemon's log: one per init that found a parameter unset
    } cases[] = {
        {"none", {}, false, 0},
        {"loginOnly", {{"Login", "clerk"}}, false, 1},
        {"passwordOnly", {{"Password", "pw1"}}, false, 1},
        {"loginThenPassword", {{"Login", "clerk"}, {"Password", "pw1"}}, true, 1},
        {"passwordThenLogin", {{"Password", "pw1"}, {"Login", "clerk"}}, true, 1},
        {"aRepeatedInitLeavesOneSet", {{"Login", "clerk"}, {"Password", "pw1"}, {"Login", "other"}}, true, 1},
    };
    // Each case gets its own harness, and so a fresh tree, parameter file and ports; nothing
    // carries over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServletHarness s("ChargeDesk");
        s.startEngine();
        s.startServlet();
        ASSERT_TRUE(s.waitDaemon()) << s.output();
        // The launcher output holds the skip line at every start here, because no parameters are
        // stored before the start.
        EXPECT_NE(s.output().find(skipLine), std::string::npos);
        // Every Set Param of Login or Password must ask for a refresh, whether or not it completes
        // the pair.
        for (const auto& [name, value] : c.params) EXPECT_EQ(s.request(setParam(name, value))["sysRefresh"], "True");

        Described d = describe(s);
        std::set<std::string> objects{"BillingAccount", "BillingBankDetails"};
        // Once published, AN_OBJECT0 to AN_OBJECT9 join the two objects that are declared in every
        // case.
        if (c.published)
            for (int i = 0; i < 10; ++i) objects.insert("AN_OBJECT" + std::to_string(i));
        EXPECT_EQ(d.objects, objects);
        EXPECT_EQ(d.demoFields, c.published ? allDemoFields() : std::vector<std::string>{});
        // Only the log is counted here. loginOnly logs one skip line from the init after Login,
        // and none logs no skip line because no Set Param triggers an init.
        EXPECT_EQ(count(s.log(), skipLine), c.skipLines);
        // The daemon is terminated inside the loop because no fixture ends this harness, so each
        // case checks its own clean end.
        EXPECT_EQ(s.terminate()["sysResultStatus"], "0");
    }
}

class ChargeDeskRunning : public ServletFixture {
protected:
    ChargeDeskRunning() : ServletFixture("ChargeDesk") {}
};

TEST_F(ChargeDeskRunning, ADemonstrationObjectHasNoMethod) {
    s.request(setParam("Login", "clerk"));
    s.request(setParam("Password", "pw1"));
    // A method call on a demonstration object fails with status -1, since these objects carry
    // fields only.
    Map reply = s.request({{"sysClientId", "engine"}, {"sysObject", "AN_OBJECT3"}, {"sysMethod", "Get"}});
    EXPECT_EQ(reply["sysResultStatus"], "-1");
    EXPECT_EQ(reply["sysResultString"], "ERR: ServletRunnerProc::processMsg() - unknown method requested: Get");
}

TEST_F(ChargeDeskRunning, ThePasswordIsNeverLoggedDumpedOrSentBack) {
    Map login = s.request(setParam("Login", "clerk"));
    EXPECT_EQ(login["sysParamValue"], "clerk");
    Map replied = s.request(setParam("Password", "Sesame4711"));
    EXPECT_EQ(replied["sysResultStatus"], "0");
    EXPECT_EQ(replied["sysRefresh"], "True");
    // The reply echoes Login's value but sends Password's back empty.
    EXPECT_EQ(replied["sysParamValue"], "");
    // Acknowledged at once, before the daemon serves it.
    Map acknowledged = s.request(setParam("Password", "Sesame4712", "False"));
    EXPECT_EQ(acknowledged["sysResultSting"], "OK");
    EXPECT_EQ(acknowledged["sysParamValue"], "");

    Map values = s.request({{"sysClientId", "console"}, {"sysRequest", "Get Config Values"}, {"sysDebug", "True"}});
    EXPECT_EQ(values["sysConfigParamName0"], "Login");
    EXPECT_EQ(values["sysConfigParamValue0"], "clerk");
    EXPECT_EQ(values["sysConfigParamName1"], "Password");
    EXPECT_EQ(values["sysConfigParamValue1"], "");
    // The key must be present with an empty value, not merely absent. The lookup above cannot tell
    // these apart, because operator[] inserts "" for a missing key.
    EXPECT_EQ(values.count("sysConfigParamValue1"), 1u);
    EXPECT_EQ(s.terminate()["sysResultStatus"], "0");

    // Stored for the next start, readable by the owner alone.
    EXPECT_NE(Files::read(s.cfgPath()).find("Sesame4712"), std::string::npos);
    EXPECT_EQ(Files::mode(s.cfgPath()), 0600);
    const std::string log = s.log();
    // The log names the saved parameter and shows Login's value. The "Sesame" check below covers
    // both passwords set in this test.
    EXPECT_NE(log.find("Saving: Password\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Value: clerk\n"), std::string::npos) << log;
    for (const std::string& text : {log, s.output()}) EXPECT_EQ(text.find("Sesame"), std::string::npos) << text;
}

TEST(ChargeDesk, StoredLoginAndPasswordPublishTheObjectsAtStartUp) {
    ServletHarness s("ChargeDesk");
    // Both parameters are stored before the start, so the init at startup finds them set and
    // writes no skip line.
    s.storeParams({{"Login", "clerk"}, {"Password", "Sesame4711"}});
    s.startEngine();
    s.startServlet();
    ASSERT_TRUE(s.waitDaemon()) << s.output();
    EXPECT_EQ(describe(s).demoFields, allDemoFields());
    Map values = s.request({{"sysClientId", "console"}, {"sysRequest", "Get Config Values"}});
    EXPECT_EQ(values["sysConfigParamValue0"], "clerk");
    EXPECT_EQ(values["sysConfigParamValue1"], "");
    EXPECT_EQ(s.terminate()["sysResultStatus"], "0");
    // This is checked after terminate, so the output of the whole run is seen.
    EXPECT_EQ(s.output().find(skipLine), std::string::npos);
    for (const std::string& text : {s.log(), s.output()}) EXPECT_EQ(text.find("Sesame"), std::string::npos) << text;
}

}  // namespace
