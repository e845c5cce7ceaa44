// The engine state as the daemon loads it: console parameters from the
// "ConsoleParameters" store, the configuration path check, and the split
// and check of full servlet names.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/EngineInfo.h"
#include "PersistStream.h"
#include "TempTree.h"
#include "WorkingDirectory.h"

namespace {

// Runs each test in a private working directory, where the engine keeps
// its "ConsoleParameters".
class StateDir : public ::testing::Test {
protected:
    // The loading constructor reads the host name from this variable; the first test expects
    // "enginehost".
    void SetUp() override { setenv("D_EROR_ENGINEHOSTNAME", "enginehost", 1); }
    // The store is written to "ConsoleParameters" in the current working directory. It is closed
    // here so the file is complete before an EngineInfo reads it.
    void store(const std::map<std::string, std::string>& params) {
        PersistStream out("ConsoleParameters", std::ios::out);
        out << params;
        out.close();
    }

    // Members initialise in declaration order. The tree exists before work and specDir are taken
    // from it, and cwd moves into work only after work is set.
    TempTree tree;
    std::string work = tree.work(), specDir = tree.spec();
    WorkingDirectory cwd{work};
};

struct Console {
    bool useEncryption, transactionMode, auditTrail, restartConnectors, emailOnFailure, haltOnfailure;
    std::string emailAddress;
    int numbOfFailures;
};

// After loading, mailSent is expected to be false in every case.
void expectConsole(const EngineInfo& e, const Console& c) {
    EXPECT_EQ(e.useEncryption, c.useEncryption);
    EXPECT_EQ(e.transactionMode, c.transactionMode);
    EXPECT_EQ(e.auditTrail, c.auditTrail);
    EXPECT_EQ(e.restartConnectors, c.restartConnectors);
    EXPECT_EQ(e.emailOnFailure, c.emailOnFailure);
    EXPECT_EQ(e.haltOnfailure, c.haltOnfailure);
    EXPECT_EQ(e.emailAddress, c.emailAddress);
    EXPECT_EQ(e.numbOfFailures, c.numbOfFailures);
    EXPECT_FALSE(e.mailSent);
}

// These are the eight console keys the loading constructor puts into consoleParams when a store
// exists.
const std::vector<std::string> consoleKeys = {"useEncryption", "transactionMode", "auditTrail",    "restartConnectors",
                                              "emailAddress",  "emailOnFailure",  "haltOnfailure", "numbOfFailures"};

// basePort is enginePort plus one, so 7000 gives 7001. A loaded engine starts at phase 1, while a
// default-constructed one starts at 0.
TEST_F(StateDir, LoadingConstructorSetsTheStartState) {
    EngineInfo e(specDir, 7000);
    EXPECT_EQ(e.enginePort, 7000);
    EXPECT_EQ(e.basePort, 7001);
    EXPECT_EQ(e.engineHostName, "enginehost");
    EXPECT_EQ(e.phase, 1);
    EXPECT_EQ(e.engineState, 0);
    EXPECT_FALSE(e.consoleLocked);
    EXPECT_TRUE(e.hosts.empty());
    EXPECT_TRUE(e.transServlets.empty());
    EXPECT_TRUE(e.startDate.empty() && e.stopDate.empty() && e.transId.empty());
    EXPECT_EQ(e.consoleParamFile, "ConsoleParameters");
}

// With no store, only auditTrail is on, and consoleParams stays empty. Keys are added only when a
// store exists, as the next-but-one test shows.
TEST_F(StateDir, NoStoreGivesTheDefaults) {
    EngineInfo e(specDir, 7000);
    expectConsole(e, {false, false, true, false, false, false, "", 0});
    EXPECT_TRUE(e.consoleParams.empty());
}

TEST_F(StateDir, StoredValuesBecomeFields) {
    struct Case {
        std::map<std::string, std::string> stored;
        Console expected;
    };
    // Booleans are true only for the exact text "true", so "True", "TRUE", "yes", "true " and "1"
    // are all false. numbOfFailures takes leading digits after blanks and a sign: "12abc" gives
    // 12, "  -3" gives -3, "many" gives 0, and an overflowing number clamps to INT_MAX.
    const std::vector<Case> cases = {
        {{{"useEncryption", "true"},
          {"transactionMode", "true"},
          {"auditTrail", "true"},
          {"restartConnectors", "true"},
          {"emailAddress", "ops@example.org"},
          {"emailOnFailure", "true"},
          {"haltOnfailure", "true"},
          {"numbOfFailures", "25"}},
         {true, true, true, true, true, true, "ops@example.org", 25}},
        {{{"useEncryption", "True"},
          {"transactionMode", "TRUE"},
          {"auditTrail", "yes"},
          {"restartConnectors", "true "},
          {"emailAddress", ""},
          {"emailOnFailure", "1"},
          {"haltOnfailure", "false"},
          {"numbOfFailures", "12abc"}},
         {false, false, false, false, false, false, "", 12}},
        {{{"numbOfFailures", "  -3"}}, {false, false, false, false, false, false, "", -3}},
        {{{"numbOfFailures", "many"}}, {false, false, false, false, false, false, "", 0}},
        {{{"numbOfFailures", "99999999999999999999"}}, {false, false, false, false, false, false, "", INT_MAX}},
    };
    for (const Case& c : cases) {
        // std::map iterates in key order, so the trace names the alphabetically first stored key
        // of the case.
        SCOPED_TRACE(c.stored.begin()->first + "=" + c.stored.begin()->second);
        // Each case overwrites the one store file, so no case sees an earlier case's values.
        store(c.stored);
        EngineInfo e(specDir, 7000);
        expectConsole(e, c.expected);
    }
}

// A store with two keys ends with nine entries: the eight console keys, with missing ones added as
// empty text, plus "olderKey" kept unchanged.
TEST_F(StateDir, MissingKeysAreAddedEmptyAndOtherKeysKept) {
    store({{"haltOnfailure", "true"}, {"olderKey", "kept"}});
    EngineInfo e(specDir, 7000);
    // A store that exists but lacks auditTrail turns the audit trail off.
    expectConsole(e, {false, false, false, false, false, true, "", 0});
    for (const std::string& k : consoleKeys) EXPECT_EQ(e.consoleParams.count(k), 1u) << k;
    EXPECT_EQ(e.consoleParams.at("emailAddress"), "");
    EXPECT_EQ(e.consoleParams.at("olderKey"), "kept");
    EXPECT_EQ(e.consoleParams.size(), 9u);
}

// The failure is thrown as a plain std::string, not as an exception type, and its text ends with
// the path that did not open.
TEST_F(StateDir, ConfigurationPathMustOpen) {
    try {
        EngineInfo e(work + "/absent", 7000);
        FAIL() << "a missing path must fail";
    } catch (const std::string& text) {
        EXPECT_EQ(text,
                  "EngineInfo::EngineInfo() Missing command file or D_EROR_TRANSSPECDIR not set! " + work + "/absent");
    }
}

// A default-constructed EngineInfo loads nothing. Indexing unknown names in the registry creates
// records whose counts, ports and flags are all zero.
TEST(EngineInfoDefaults, DefaultConstructionIsEmpty) {
    EngineInfo e;
    EXPECT_EQ(e.enginePort, 0);
    EXPECT_EQ(e.phase, 0);
    EXPECT_FALSE(e.auditTrail);
    EXPECT_TRUE(e.consoleParamFile.empty());
    // Indexing an unknown name creates zeroed records.
    ServletTypeInfo& t = e.hosts["x"].types["T"];
    EXPECT_EQ(t.maxInstances, 0);
    EXPECT_EQ(t.available, 0);
    ServletInstanceInfo& i = t.instances["T_0"];
    EXPECT_FALSE(i.live || i.counted || i.persistent || i.isFree);
    EXPECT_EQ(i.port, 0);
    EXPECT_EQ(e.hosts["x"].nextPort, 0);
}

// initServletType resets the limits to 5 and 1 and the counts to 0. It keeps servletType and the
// existing instances.
TEST(EngineInfoDefaults, InitServletTypeKeepsKindAndInstances) {
    ServletTypeInfo t;
    t.servletType = 3;
    t.available = -4;
    t.instances["T_0"].port = 9;
    EngineInfo::initServletType(t);
    EXPECT_EQ(t.maxInstances, 5);
    EXPECT_EQ(t.minInstances, 1);
    EXPECT_EQ(t.available, 0);
    EXPECT_EQ(t.total, 0);
    EXPECT_EQ(t.servletType, 3);
    EXPECT_EQ(t.instances.size(), 1u);
}

TEST(EngineInfoServletName, SplitsAndChecksAgainstTheRegistry) {
    EngineInfo e;
    // The registry holds host "h" with type "T" and instance "T_0", and host "solo" whose type and
    // instance are also "solo".
    e.hosts["h"].types["T"].instances["T_0"];
    e.hosts["solo"].types["solo"].instances["solo"];
    struct Case {
        std::string name;
        std::string host, type, instance;  // expected on success
        std::string error;                 // exact message otherwise
    };
    // A name splits as host, then ":", then instance, with anything after "." ignored; the type is
    // the instance text before "_". A name with no ":" is taken whole as host, type and instance,
    // so "solo" resolves but "solo.Obj" fails as a host. Host lookup is case-sensitive. The host
    // message has two spaces after the dash; the other two messages have one.
    const std::vector<Case> cases = {
        {"h:T_0.Obj.field", "h", "T", "T_0", ""},
        {"h:T_0", "h", "T", "T_0", ""},
        {"solo", "solo", "solo", "solo", ""},
        {"solo.Obj", "", "", "", " sysRequest() -  Cannot find host name: solo.Obj"},
        {"H:T_0.Obj", "", "", "", " sysRequest() -  Cannot find host name: H"},
        {"h", "", "", "", " sysRequest() - Cannot find servlet type: h"},
        {"h:U_0.Obj", "", "", "", " sysRequest() - Cannot find servlet type: U"},
        {"h:T_1.Obj", "", "", "", " sysRequest() - Cannot find servlet name: T_1"},
        {"nohost:T_0", "", "", "", " sysRequest() -  Cannot find host name: nohost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            FullServletName n = e.getServletName(c.name);
            EXPECT_EQ(c.error, "");
            EXPECT_EQ(n.hostName, c.host);
            EXPECT_EQ(n.typeName, c.type);
            EXPECT_EQ(n.instanceName, c.instance);
        } catch (const std::runtime_error& err) {
            EXPECT_EQ(err.what(), c.error);
        }
    }
    // The failed lookups add nothing to the registry, so they search without inserting.
    EXPECT_EQ(e.hosts.size(), 2u);
    EXPECT_EQ(e.hosts["h"].types.size(), 1u);
}

}  // namespace
