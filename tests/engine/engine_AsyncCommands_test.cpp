// The asynchronous commands a request child answers from its copies of the
// engine state: the command table and every listing.
#include "console/AsyncServiceCmds.h"
#include "InterpreterFixture.h"

namespace {

using Map = std::map<std::string, std::string>;

// Each test gets one registry on two hosts, two model records and two business processes, all held
// by the fixture and read by every command object built from them. Nothing here starts a daemon or
// a peer.
class AsyncCommands : public InterpreterFixture {
protected:
    // alpha: Conn (connectors Conn_0 live, Conn_1 dead), Node (node
    // controller), Ping (pinger); beta: Odd (no kind, no instances), Xf
    // (transformer).
    void SetUp() override {
        // The base SetUp has to run first: it exports the tree's environment, changes into the
        // work directory and sets the engine ports in info, and the registry below is added on top
        // of that.
        InterpreterFixture::SetUp();
        addServlet("alpha", "Conn_0", 5001, 1);
        addServlet("alpha", "Conn_1", 5002, 1, false);
        addServlet("alpha", "Node_0", 5003, 3);
        addServlet("alpha", "Ping_0", 5004, 4);
        addServlet("beta", "Xf_0", 6001, 2);
        // Odd is made directly rather than through addServlet, so its servletType keeps its
        // default and it has no instances. The bounds set here come back unchanged in the List
        // Servlet Types row for Odd.
        ServletTypeInfo& odd = info.hosts["beta"].types["Odd"];
        odd.maxInstances = 5;
        odd.minInstances = 1;
        odd.available = -2;

        // C, named by Orders below, has no model record. The biz-process listing still reports it,
        // because it lists the names the process holds.
        models["A"].modelFile = "a.trs";
        models["A"].suspended = 1;
        models["A"].timesRun = 3;
        models["B"].modelFile = "b.trs";
        bizProcs["Generic"].models = {"A", "B"};
        bizProcs["Generic"].suspended = true;
        bizProcs["Orders"].models = {"C"};
    }

    // A new command object is built on each call, so any change a test makes to info, models or
    // bizProcs before calling ask is what it answers from. The request comes back as the command
    // left it.
    Map ask(Map request) {
        AsyncServiceCmds cmds(info, models, bizProcs);
        cmds.execute(request);
        return request;
    }

    // Only the listed keys are checked, and extra keys in the reply are ignored. A missing key is
    // reported by name instead of being compared as an empty value, which operator[] could not do
    // on a const map anyway.
    static void expectSubset(const Map& expected, const Map& actual) {
        for (const auto& kv : expected) {
            auto it = actual.find(kv.first);
            if (it == actual.end())
                ADD_FAILURE() << "missing " << kv.first;
            else
                EXPECT_EQ(it->second, kv.second) << kv.first;
        }
    }
};

// Matching is exact. The lower-case name, the empty name and the name with a trailing space all
// get 19, one past the last real code, 18. A map with no sysRequest gets 19 as well.
TEST_F(AsyncCommands, CommandCodesAreExactNames) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"Get Engine State", 0},
        {"List Transformers", 1},
        {"List Connectors", 2},
        {"List Failed Trans", 3},
        {"Get Phase Data", 4},
        {"Get Trans Code", 5},
        {"List Models", 6},
        {"List Recovery Points", 7},
        {"Get Trans Schema", 8},
        {"Delete Failed Trans", 9},
        {"List Biz Procs", 10},
        {"Run Recovery", 11},
        {"Set Phase Data", 12},
        {"List Servlet Types", 13},
        {"Get Servlet Info", 14},
        {"List Node Controllers", 15},
        {"Get Servlet Spec", 16},
        {"List Ping Servlets", 17},
        {"Tmp Servlet Conf", 18},
        {"list models", 19},
        {"", 19},
        {"List Models ", 19},
    };
    for (const auto& c : cases) EXPECT_EQ(AsyncServiceCmds::getCmdCode({{"sysRequest", c.first}}), c.second) << c.first;
    EXPECT_EQ(AsyncServiceCmds::getCmdCode({}), 19);
}

TEST_F(AsyncCommands, UnknownNamesAreRefused) {
    AsyncServiceCmds cmds(info, models, bizProcs);
    Map lower = {{"sysRequest", "list models"}};
    // The catch checks the message and then rethrows, so EXPECT_THROW still sees the
    // runtime_error.
    EXPECT_THROW(
        try { cmds.execute(lower); } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unknown AsyncServiceCmd sysRequest >list models<");
            throw;
        },
        std::runtime_error);
    Map none = {{"sysClientId", "c"}};
    EXPECT_THROW(cmds.execute(none), std::runtime_error);
    // The key is there after the failed execute, so looking up sysRequest inserts it with an empty
    // value when it is absent.
    EXPECT_EQ(none.count("sysRequest"), 1u);
}

// Connector and NodeController rows use their own key names, while the ping listing uses
// sys-prefixed keys and adds the port.
TEST_F(AsyncCommands, InstanceListingsByKind) {
    struct Case {
        const char* command;
        Map expected;
        const char* firstMissing;
    };
    // Conn_1 is dead but still listed among connectors. The ping listing leaves out both dead
    // Conn_1 and Ping_0, the kind-4 instance. Its rows follow host order, then type-name order:
    // alpha Conn_0, alpha Node_0, beta Xf_0.
    const Case cases[] = {
        {"List Connectors",
         {{"Connector0", "Conn_0"}, {"HostName0", "alpha"}, {"Connector1", "Conn_1"}, {"HostName1", "alpha"}},
         "Connector2"},
        {"List Transformers", {{"Transformer0", "Xf_0"}, {"HostName0", "beta"}}, "Transformer1"},
        {"List Node Controllers", {{"NodeController0", "Node_0"}, {"HostName0", "alpha"}}, "NodeController1"},
        {"List Ping Servlets",
         {{"sysServletInstanceName0", "Conn_0"},
          {"sysServletHost0", "alpha"},
          {"sysServletPort0", "5001"},
          {"sysServletInstanceName1", "Node_0"},
          {"sysServletHost1", "alpha"},
          {"sysServletPort1", "5003"},
          {"sysServletInstanceName2", "Xf_0"},
          {"sysServletHost2", "beta"},
          {"sysServletPort2", "6001"}},
         "sysServletInstanceName3"},
    };
    for (const Case& c : cases) {
        Map reply = ask({{"sysRequest", c.command}, {"sysClientId", "console"}});
        expectSubset(c.expected, reply);
        // The first absent index shows that the listing stops exactly after the expected rows.
        EXPECT_EQ(reply.count(c.firstMissing), 0u) << c.command;
        EXPECT_EQ(reply["sysClientId"], "console");
    }
}

TEST_F(AsyncCommands, EmptyRegistryListsNothing) {
    info.hosts.clear();
    for (const char* command : {"List Connectors", "List Transformers", "List Node Controllers", "List Ping Servlets",
                                "List Servlet Types"}) {
        Map request = {{"sysRequest", command}, {"sysClientId", "c"}};
        // With no hosts, each listing adds no key at all, so the reply equals the request
        // unchanged.
        EXPECT_EQ(ask(request), request) << command;
    }
    EXPECT_EQ(ask({{"sysRequest", "Get Engine State"}})["sysServletCount"], "0");
}

TEST_F(AsyncCommands, ListServletTypes) {
    Map reply = ask({{"sysRequest", "List Servlet Types"}});
    // The rows come in host order, then type-name order. Kind 1 is named Connector, 2 Transformer
    // and 3 Node Controller. Both kind 4 (Ping) and Odd's unset kind read Unknown.
    const std::vector<std::vector<std::string>> rows = {
        {"alpha", "Conn", "Connector"}, {"alpha", "Node", "Node Controller"}, {"alpha", "Ping", "Unknown"},
        {"beta", "Odd", "Unknown"},     {"beta", "Xf", "Transformer"},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string n = std::to_string(i);
        EXPECT_EQ(reply["sysServletHostName" + n], rows[i][0]);
        EXPECT_EQ(reply["sysServletTypeName" + n], rows[i][1]);
        EXPECT_EQ(reply["sysServletType" + n], rows[i][2]);
    }
    // Row 3 is beta/Odd, and its negative available count is passed through as it is.
    EXPECT_EQ(reply["sysServletAvailable3"], "-2");
    EXPECT_EQ(reply["sysServletMax3"], "5");
    EXPECT_EQ(reply["sysServletMin3"], "1");
    // Five types give rows 0 to 4 only.
    EXPECT_EQ(reply.count("sysServletHostName5"), 0u);
}

TEST_F(AsyncCommands, ListModelsAndBizProcs) {
    // A is suspended with three runs. B keeps the defaults, 0 runs and Active.
    Map models = ask({{"sysRequest", "List Models"}});
    expectSubset({{"sysModelName0", "A"},
                  {"sysModelFile0", "a.trs"},
                  {"sysModelTimesRun0", "3"},
                  {"sysModelState0", "Suspended"},
                  {"sysModelName1", "B"},
                  {"sysModelFile1", "b.trs"},
                  {"sysModelTimesRun1", "0"},
                  {"sysModelState1", "Active"}},
                 models);
    EXPECT_EQ(models.count("sysModelName2"), 0u);

    Map procs = ask({{"sysRequest", "List Biz Procs"}});
    expectSubset({{"BizProcName0", "Generic"},
                  {"BizProcState0", "Suspended"},
                  {"BizProcName0ModelName0", "A"},
                  {"BizProcName0ModelName1", "B"},
                  {"BizProcName1", "Orders"},
                  {"BizProcState1", "Active"},
                  {"BizProcName1ModelName0", "C"}},
                 procs);
    EXPECT_EQ(procs.count("BizProcName1ModelName1"), 0u);
}

// The counters are process-wide shared values written here, after setUp, so the reply can only
// match if the command reads them when it runs.
TEST_F(AsyncCommands, EngineStateReadsTheCountersLive) {
    *transCount->shared = 1234567;
    *transFailed->shared = 12;
    info.startDate = "Sun Dec 13 20:41:31 2026\n";
    info.emailAddress = "ops@example.com";
    info.numbOfFailures = 3;
    info.auditTrail = true;
    Map reply = ask({{"sysRequest", "Get Engine State"}, {"sysConsoleLock", "mine"}});
    // Five instances are registered, Conn_1 dead, and the expected count is 4. The transaction
    // count is a double printed with six significant digits, so 1234567 becomes 1.23457e+06.
    expectSubset({{"sysServletCount", "4"},
                  {"sysTransCount", "1.23457e+06"},
                  {"sysTransFailed", "12"},
                  {"sysTransCompleted", "0"},
                  {"sysEngineState", "Run"},
                  {"sysStartDate", info.startDate},
                  {"sysEncryption", "False"},
                  {"sysTransactionMode", "False"},
                  {"sysAudit", "True"},
                  {"sysRestartConnectors", "False"},
                  {"sysEmailOnFailure", "False"},
                  {"sysEmailAddress", "ops@example.com"},
                  {"sysHaltOnFailure", "False"},
                  {"sysNumbOfFailures", "3"},
                  {"sysConsoleLock", "mine"}},
                 reply);
    // While the console is unlocked, the request's own sysConsoleLock value passes through
    // untouched and no lock owner is added. A running engine also gets no stop date.
    EXPECT_EQ(reply.count("sysConsoleLockBy"), 0u);
    EXPECT_EQ(reply.count("sysStopDate"), 0u);
}

TEST_F(AsyncCommands, EngineStateWhenHaltedAndLocked) {
    info.engineState = 1;
    info.stopDate = "stopped";
    info.consoleLocked = true;
    info.consoleLockedBy = "op1";
    // engineState 1 reads as Halted. The reply then has a stop date, and no start date even though
    // it is set in info.
    Map reply = ask({{"sysRequest", "Get Engine State"}});
    expectSubset({{"sysEngineState", "Halted"},
                  {"sysStopDate", "stopped"},
                  {"sysConsoleLock", "True"},
                  {"sysConsoleLockBy", "op1"}},
                 reply);
    EXPECT_EQ(reply.count("sysStartDate"), 0u);
}

TEST_F(AsyncCommands, GetServletInfo) {
    info.hosts["alpha"].types["Conn"].total = 2;
    info.hosts["alpha"].types["Conn"].instances["Conn_0"].modelName = "A";
    struct Case {
        Map query;
        Map expected;
    };
    // The type part is taken from before the first '_', so "_3" and "" both give an empty type.
    // The error strings name sysServletName and sysServletHostName as they stand. An unknown
    // instance and a host name in another case both fail with -1.
    const Case cases[] = {
        {{{"sysQueryServletName", "Conn_0"}, {"sysQueryServletHostName", "alpha"}},
         {{"Model Name", "A"}, {"Used", "Yes"}, {"Port Number", "5001"}, {"Total", "2"}}},
        {{{"sysQueryServletHostName", "alpha"}},
         {{"sysResultStatus", "-1"},
          {"sysResultString", "ERR: getServletInfo() - Missing sysServletName in input data"}}},
        {{{"sysQueryServletName", "Conn_0"}},
         {{"sysResultStatus", "-1"},
          {"sysResultString", "ERR: getServletInfo() - Missing sysServletHostName in input data"}}},
        {{{"sysQueryServletName", "_3"}, {"sysQueryServletHostName", "alpha"}},
         {{"sysResultStatus", "-1"},
          {"sysResultString", "ERR: getServletInfo() - servletType is either null or blank string: ><"}}},
        {{{"sysQueryServletName", ""}, {"sysQueryServletHostName", "alpha"}},
         {{"sysResultStatus", "-1"},
          {"sysResultString", "ERR: getServletInfo() - servletType is either null or blank string: ><"}}},
        {{{"sysQueryServletName", "Conn_9"}, {"sysQueryServletHostName", "alpha"}}, {{"sysResultStatus", "-1"}}},
        {{{"sysQueryServletName", "Conn_0"}, {"sysQueryServletHostName", "ALPHA"}}, {{"sysResultStatus", "-1"}}},
    };
    for (const Case& c : cases) {
        Map request = c.query;
        request["sysRequest"] = "Get Servlet Info";
        expectSubset(c.expected, ask(request));
    }
    // A successful query adds no sysResultStatus at all.
    EXPECT_EQ(ask({{"sysRequest", "Get Servlet Info"},
                   {"sysQueryServletName", "Conn_0"},
                   {"sysQueryServletHostName", "alpha"}})
                  .count("sysResultStatus"),
              0u);
}

TEST_F(AsyncCommands, GetTransCodeListsEveryLineWhole) {
    const std::string longLine(300, 'x');
    Files::write(tree.spec() + "/a.trs", "A:\r\n{\n" + longLine + "\n\n}");
    Map reply = ask({{"sysRequest", "Get Trans Code"}, {"sysTransName", "A"}});
    expectSubset({{"sysFileName", "a.trs"},
                  {"sysTextLine0", "A:\r"},
                  {"sysTextLine1", "{"},
                  {"sysTextLine2", longLine},
                  {"sysTextLine3", ""},
                  {"sysTextLine4", "}"}},
                 reply);
    EXPECT_EQ(reply.count("sysTextLine5"), 0u);
}

TEST_F(AsyncCommands, GetTransCodeFailures) {
    struct Case {
        Map request;
        std::string failure;
    };
    // The file name comes from model A or B's modelFile inside the spec directory. b.trs is never
    // written, so B fails on the missing file with its full path. Z has no model record at all.
    const Case cases[] = {
        {{{"sysRequest", "Get Trans Code"}}, "Missing sysTransName parameter"},
        {{{"sysRequest", "Get Trans Code"}, {"sysTransName", "Z"}}, "Cannot find Z in transaction spec"},
        {{{"sysRequest", "Get Trans Code"}, {"sysTransName", "B"}},
         "ERR: Missing transaction file: " + tree.spec() + "/b.trs"},
    };
    for (const Case& c : cases) {
        // A fresh command object is built for each case, and a case that does not throw is
        // reported with the failure text it expected.
        AsyncServiceCmds cmds(info, models, bizProcs);
        Map request = c.request;
        try {
            cmds.execute(request);
            ADD_FAILURE() << "no failure for " << c.failure;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.failure);
        }
    }
}

TEST_F(AsyncCommands, GetTransSchemaChangesNothing) {
    Map request = {{"sysRequest", "Get Trans Schema"}, {"sysClientId", "c"}};
    // The schema request returns the request exactly as it was sent.
    EXPECT_EQ(ask(request), request);
}

}  // namespace
