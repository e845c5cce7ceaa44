// "Set Console Param" and "Set Persistence" on a daemon's engine state,
// with the console parameter store in a private working directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ConsoleFixture.h"
#include "model/EngineInfo.h"
#include "Files.h"
#include "daemon/SyncServiceCmds.h"
#include "model/TransSpec.h"

namespace {

// Request maps key to value, as the console commands read and rewrite them in place.
typedef std::map<std::string, std::string> Map;

// The constructor moves the process into the tree's work directory so the relative store name
// "ConsoleParameters" resolves there.
class ConsoleParams : public ConsoleFixture {
protected:
    ConsoleParams() {
        EXPECT_EQ(chdir(tree.work().c_str()), 0);
        info.consoleParamFile = "ConsoleParameters";
    }
    // The fixture's hook: every request goes to cmds, which changes info and writes the store.
    void execute(Map& request) override { cmds.execute(request); }
    // The store file read back as key/value records.
    Map stored() const { return Files::recordMap(store); }

    EngineInfo info;
    TransSpec spec;
    // Declared after info and spec, so both exist when cmds is built from them.
    SyncServiceCmds cmds{info, &spec};
    // The absolute path of the same file the engine writes by its relative name.
    const std::string store = tree.work() + "/ConsoleParameters";
};

TEST_F(ConsoleParams, TheStoreHoldsTheEightParametersAsSixteenRecordsInKeyOrder) {
    run({{"sysRequest", "Set Console Param"}, {"sysParam", "EMail"}, {"sysValue", "ops@example.com"}});
    // "12abc" is stored as 12 (see the golden text): only the leading digits count.
    run({{"sysRequest", "Set Console Param"},
         {"sysParam", "Halt On Failure"},
         {"sysValue", "True"},
         {"sysNumbOfFailures", "12abc"}});
    run({{"sysRequest", "Set Console Param"}, {"sysParam", "Audit"}, {"sysValue", "True"}});

    // Each record is a key and a value, each ended by NUL, with keys in sorted order. Lengths are
    // given explicitly because the NULs would end a plain literal early. For example,
    // "auditTrail\0true\0" is 10 + 1 + 4 + 1 = 16 bytes. Parameters never set are written as
    // "false".
    const std::string golden = std::string("auditTrail\0true\0", 16) +
                               std::string("emailAddress\0ops@example.com\0", 29) +
                               std::string("emailOnFailure\0false\0", 21) + std::string("haltOnfailure\0true\0", 19) +
                               std::string(
                                   "numbOfFailures\0"
                                   "12\0",
                                   18) +
                               std::string("restartConnectors\0false\0", 24) +
                               std::string("transactionMode\0false\0", 22) + std::string("useEncryption\0false\0", 20);
    EXPECT_EQ(Files::read(store), golden);

    // The engine's own reader takes back what was written.
    EngineInfo restarted(tree.spec(), ports.base());
    EXPECT_EQ(restarted.emailAddress, "ops@example.com");
    EXPECT_TRUE(restarted.haltOnfailure);
    EXPECT_EQ(restarted.numbOfFailures, 12);
    EXPECT_TRUE(restarted.auditTrail);
    EXPECT_FALSE(restarted.emailOnFailure);
}

TEST_F(ConsoleParams, EachParameterSetsItsFieldAndTheStore) {
    struct Case {
        Map request;
        std::function<bool(const EngineInfo&)> field;
        std::string key;    // store key, empty when the parameter is not stored
        std::string value;  // stored value
    };
    // Only "True" counts as true, so "Audit" with "true" clears auditTrail. "Halt On Failure"
    // without sysNumbOfFailures stores 0. A count beyond int range, such as 99999999999, becomes
    // 2147483647. "Alarm" changes its field but is never stored. An unknown parameter changes
    // nothing but still writes the store.
    const std::vector<Case> cases = {
        {{{"sysParam", "Encryption"}, {"sysValue", "True"}},
         [](auto& e) { return e.useEncryption; },
         "useEncryption",
         "true"},
        {{{"sysParam", "Transaction Mode"}, {"sysValue", "True"}},
         [](auto& e) { return e.transactionMode; },
         "transactionMode",
         "true"},
        {{{"sysParam", "Audit"}, {"sysValue", "true"}}, [](auto& e) { return !e.auditTrail; }, "auditTrail", "false"},
        {{{"sysParam", "Re-start Connectors"}, {"sysValue", "True"}},
         [](auto& e) { return e.restartConnectors; },
         "restartConnectors",
         "true"},
        {{{"sysParam", "Email On Failure"}, {"sysValue", "True"}},
         [](auto& e) { return e.emailOnFailure; },
         "emailOnFailure",
         "true"},
        {{{"sysParam", "Alarm"}, {"sysValue", "True"}}, [](auto& e) { return e.alarm; }, "", ""},
        {{{"sysParam", "Halt On Failure"}, {"sysValue", "True"}},
         [](auto& e) { return e.haltOnfailure && e.numbOfFailures == 0; },
         "numbOfFailures",
         "0"},
        {{{"sysParam", "Halt On Failure"}, {"sysValue", "False"}, {"sysNumbOfFailures", "99999999999"}},
         [](auto& e) { return !e.haltOnfailure && e.numbOfFailures == 2147483647; },
         "numbOfFailures",
         "2147483647"},
        {{{"sysParam", "EMail"}, {"sysValue", ""}}, [](auto& e) { return e.emailAddress.empty(); }, "emailAddress", ""},
        {{{"sysParam", "Unknown"}, {"sysValue", "True"}}, [](auto& e) { return true; }, "", ""},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh state. auditTrail and numbOfFailures start away from their
        // defaults so changes show, and a foreign "olderKey" entry must survive the rewrite.
        info = EngineInfo();
        info.consoleParamFile = "ConsoleParameters";
        info.auditTrail = true;
        info.numbOfFailures = 5;
        info.consoleParams = {{"olderKey", "kept"}};
        Map request = c.request;
        request["sysRequest"] = "Set Console Param";
        run(request);
        const std::string label = c.request.at("sysParam") + "=" + c.request.at("sysValue");
        EXPECT_TRUE(c.field(info)) << label;
        Map m = stored();
        // Eight parameters plus olderKey: every write stores all eight, whichever parameter was
        // set.
        EXPECT_EQ(m.size(), 9u) << label;
        EXPECT_EQ(m["olderKey"], "kept") << label;
        EXPECT_FALSE(m.count("alarm")) << label;
        if (!c.key.empty()) {
            EXPECT_EQ(m[c.key], c.value) << label;
        }
        // The in-memory map must match the file exactly after each write.
        EXPECT_EQ(info.consoleParams, m) << label;
    }
}

TEST_F(ConsoleParams, MissingKeysAndUnsafeMailAddressesChangeNothing) {
    struct Case {
        Map request;
        std::string failure;
    };
    // One refusal text covers each unsafe address below: a leading '-', an embedded newline, a
    // carriage return and a DEL byte.
    const std::string mailRefused =
        "ERR: setConsoleParam() - refused EMail address: it begins with '-' or holds control characters";
    const std::vector<Case> cases = {
        {{{"sysParam", "Audit"}}, "ERR: Missing sysValue parameter for 'Set Spec' command."},
        {{{"sysValue", "True"}}, "ERR: Missing sysParam parameter for 'Set Spec' command."},
        {{{"sysParam", "EMail"}, {"sysValue", "-oProxyCommand=evil"}}, mailRefused},
        {{{"sysParam", "EMail"}, {"sysValue", "ops@example.com\nBcc: all@example.com"}}, mailRefused},
        {{{"sysParam", "EMail"}, {"sysValue", "ops@example.com\r"}}, mailRefused},
        {{{"sysParam", "EMail"}, {"sysValue", std::string("ops\x7f")}}, mailRefused},
    };
    // Set before the loop so that any case that wrongly took its address would show at the end.
    info.emailAddress = "before@example.com";
    // Taken by value so the request can be extended with sysRequest.
    for (auto c : cases) {
        c.request["sysRequest"] = "Set Console Param";
        EXPECT_EQ(failure(c.request), c.failure);
    }
    EXPECT_EQ(info.emailAddress, "before@example.com");
    // No refused request creates the store file.
    EXPECT_FALSE(Files::exists(store));
}

TEST_F(ConsoleParams, AStoreThatCannotBeWrittenLeavesTheEngineAsItWas) {
    // A directory in the store's place: the new file cannot be renamed there.
    ASSERT_EQ(mkdir(store.c_str(), 0755), 0);
    // The state before the write, which must be left untouched when the write fails.
    info.auditTrail = true;
    info.consoleParams = {{"auditTrail", "true"}};
    // Only that it fails is checked, not its wording.
    EXPECT_NE(failure({{"sysRequest", "Set Console Param"}, {"sysParam", "Audit"}, {"sysValue", "False"}}),
              "no failure");
    EXPECT_TRUE(info.auditTrail);
    EXPECT_EQ(info.consoleParams, (Map{{"auditTrail", "true"}}));
    // The blocking directory is still the only entry, so no temporary file is left in the work
    // directory.
    EXPECT_EQ(Files::list(tree.work()), std::vector<std::string>{"ConsoleParameters"});
}

TEST_F(ConsoleParams, SetPersistenceSetsTheFlagOfAKnownInstance) {
    // operator[] creates the host, type and instance with default fields.
    info.hosts["h1"].types["Desk"].instances["Desk_0"];
    struct Case {
        Map request;
        std::string failure;  // empty: succeeds
        bool persistent;
    };
    // Cases run in order against one instance. The expected flag is the one left by the last
    // successful case, because failures keep it. The name may carry a ".suffix" after the
    // instance. Lowercase "false" is refused, and host names are case-sensitive ("H1").
    const std::vector<Case> cases = {
        {{{"sysServletName", "h1:Desk_0.Account"}, {"sysValue", "True"}}, "", true},
        {{{"sysServletName", "h1:Desk_0"}, {"sysValue", "False"}}, "", false},
        {{{"sysServletName", "h1:Desk_0"}, {"sysValue", "True"}}, "", true},
        {{{"sysServletName", "h1:Desk_0"}, {"sysValue", "false"}},
         "ERR: Missing sysValue parameter or its value is not True | False",
         true},
        {{{"sysServletName", "h1:Desk_0"}}, "ERR: Missing sysValue parameter or its value is not True | False", true},
        {{{"sysValue", "False"}}, "ERR: Missing sysServletName parameter", true},
        {{{"sysServletName", "H1:Desk_0"}, {"sysValue", "False"}}, " sysRequest() -  Cannot find host name: H1", true},
        {{{"sysServletName", "h1:Desk_7"}, {"sysValue", "False"}},
         " sysRequest() - Cannot find servlet name: Desk_7",
         true},
    };
    for (auto c : cases) {
        c.request["sysRequest"] = "Set Persistence";
        // An empty expected failure means the fixture's success text, "no failure".
        EXPECT_EQ(failure(c.request), c.failure.empty() ? "no failure" : c.failure);
        EXPECT_EQ(info.hosts["h1"].types["Desk"].instances["Desk_0"].persistent, c.persistent);
    }
    // Looking up the unknown names in the failed cases added no instances.
    EXPECT_EQ(info.hosts["h1"].types["Desk"].instances.size(), 1u);
}

}  // namespace
