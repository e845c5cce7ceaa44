// The synchronous command set on an engine state of its own, without a
// daemon: the command table, the console lock and run state, servlet
// registration, assignment and liveness, and the models they suspend and
// activate.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/EngineInfo.h"
#include "FakePeer.h"
#include "Files.h"
#include "PortBlock.h"
#include "daemon/SyncServiceCmds.h"
#include "TempTree.h"
#include "model/TransSpec.h"

namespace {

using Map = std::map<std::string, std::string>;

// An engine state on the ports of a PortBlock, with the transaction table
// and servlet requirements of the specification text it is given.
class Commands : public ::testing::Test {
protected:
    // The engine takes the block's first port and servlet ports are counted from the next one, so
    // each fixture's ports fall inside its own block.
    void SetUp() override {
        info.enginePort = ports.base();
        info.basePort = ports.base() + 1;
    }

    // Writes the text as models.trs, and points D_EROR_TRANSSPECDIR at the spec directory
    // (overwriting any existing value) so the loader finds it. It then installs the file and fills
    // info.hosts with the servlets its run_method lines name, starting from basePort.
    void loadSpec(const std::string& text) {
        Files::write(tree.spec() + "/models.trs", text);
        setenv("D_EROR_TRANSSPECDIR", tree.spec().c_str(), 1);
        spec.installTrans("models.trs");
        spec.getServletList(info.hosts, info.basePort);
        info.bindServlets();
    }

    // Runs a command and returns its reply, or its failure text as
    // sysResultString with sysResultStatus "-1", as the dispatcher would.
    Map run(Map request) {
        try {
            // On success the command writes its reply keys into the same map, so the request
            // returned is also the reply.
            cmds.execute(request);
        } catch (const std::runtime_error& e) {
            request["sysResultStatus"] = "-1";
            request["sysResultString"] = e.what();
        }
        return request;
    }

    // sysClientId is set to the type name. An empty name leaves sysRequestedName out, which asks
    // the engine to choose the instance name.
    Map registration(const std::string& host, const std::string& type, int kind, const std::string& name = "") {
        Map m{{"sysRequest", "Register Servlet"},
              {"sysClientId", type},
              {"sysServletHostName", host},
              {"sysServletTypeName", type},
              {"sysServletType", std::to_string(kind)}};
        if (!name.empty()) m["sysRequestedName"] = name;
        return m;
    }

    Map registerServlet(const std::string& host, const std::string& type, int kind, const std::string& name = "") {
        return run(registration(host, type, kind, name));
    }

    Map markUnavailable(const std::string& host, const std::string& name) {
        return run({{"sysRequest", "Mark Servlet Unavailable"}, {"sysHostName", host}, {"sysInstanceName", name}});
    }

    ServletTypeInfo& type(const std::string& host, const std::string& name) { return info.hosts[host].types[name]; }
    // The type is the part of the instance name before the first underscore, so "Foo_7" is found
    // under type "Foo". Instances whose type itself contains an underscore cannot be reached this
    // way.
    ServletInstanceInfo& instance(const std::string& host, const std::string& name) {
        return type(host, name.substr(0, name.find('_'))).instances[name];
    }

    TempTree tree;
    PortBlock ports;
    EngineInfo info;
    TransSpec spec;
    // Declared last so info and spec exist before it binds them.
    SyncServiceCmds cmds{info, &spec};
};

// ---------------------------------------------------------------- command table

struct CodeCase {
    std::string request;  // "<absent>" for no sysRequest
    int code;
};

class CommandCode : public ::testing::TestWithParam<CodeCase> {};

// The code comes only from an exact, case-sensitive match on the whole sysRequest value; anything
// else, including no sysRequest, gives 18.
TEST_P(CommandCode, ClassifiesByTheWholeNameExactly) {
    EngineInfo info;
    TransSpec spec;
    SyncServiceCmds cmds(info, &spec);
    Map request{{"sysClientId", "c"}};
    if (GetParam().request != "<absent>") request["sysRequest"] = GetParam().request;
    EXPECT_EQ(cmds.getCmdCode(request), GetParam().code);
}

// Codes 0 through 17 follow the names in order. Lower case, a trailing space, an empty value, a
// missing key and a name outside the set all give 18.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandCode,
    ::testing::Values(CodeCase{"Register Servlet", 0}, CodeCase{"Set Engine State", 1}, CodeCase{"Lock", 2},
                      CodeCase{"Un-Lock", 3}, CodeCase{"Set Console Param", 4}, CodeCase{"Register Transaction", 5},
                      CodeCase{"Reload Transactions", 6}, CodeCase{"Suspend Model", 7}, CodeCase{"Activate Model", 8},
                      CodeCase{"Delete Model", 9}, CodeCase{"Install", 10}, CodeCase{"Set Persistence", 11},
                      CodeCase{"Live", 12}, CodeCase{"Assign Servlet", 13}, CodeCase{"Free Servlet", 14},
                      CodeCase{"Node Info", 15}, CodeCase{"Update Trans Statuses", 16},
                      CodeCase{"Mark Servlet Unavailable", 17}, CodeCase{"lock", 18}, CodeCase{"Lock ", 18},
                      CodeCase{"", 18}, CodeCase{"<absent>", 18}, CodeCase{"List Models", 18}));

TEST(CommandSet, CarriageReturnIsTheOnlyCarriageReturn) {
    EXPECT_TRUE(SyncServiceCmds::iscret('\r'));
    // Newline, space, the letter r, NUL and tab are each checked to be rejected.
    for (char c : {'\n', ' ', 'r', '\0', '\t'}) EXPECT_FALSE(SyncServiceCmds::iscret(c)) << int(c);
}

// ---------------------------------------------------------------- engine control

TEST_F(Commands, ConsoleLockBelongsToItsHolder) {
    struct Step {
        std::string command, client, failure;  // failure empty: succeeds
        bool lockedAfter;
    };
    // The first step unlocks while nobody holds the lock, so the message names an empty holder.
    // Only the holder may unlock, nobody may lock twice, and once the lock is released anyone may
    // take it.
    const std::vector<Step> steps{
        {"Un-Lock", "a", "ERR: Console can only be un-locked by client id: ", false},
        {"Lock", "a", "", true},
        {"Lock", "a", "ERR: Console already locked by client id: a", true},
        {"Lock", "b", "ERR: Console already locked by client id: a", true},
        {"Un-Lock", "b", "ERR: Console can only be un-locked by client id: a", true},
        {"Un-Lock", "a", "", false},
        {"Un-Lock", "a", "ERR: Console can only be un-locked by client id: a", false},
        {"Lock", "b", "", true},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        Map reply = run({{"sysRequest", steps[i].command}, {"sysClientId", steps[i].client}});
        EXPECT_EQ(reply["sysResultString"], steps[i].failure.empty() ? "" : steps[i].failure) << "step " << i;
        // After each step, the lock flag must match whether the step should have left the console
        // locked.
        EXPECT_EQ(info.consoleLocked, steps[i].lockedAfter) << "step " << i;
    }
    // The last successful Lock was b's, so b must be the holder at the end.
    EXPECT_EQ(info.consoleLockedBy, "b");
}

TEST_F(Commands, EngineStateRunsOnlyOnRun) {
    struct Case {
        std::string value;
        int state;
        const char* dateKey;
    };
    // Only the exact value "Run" sets state 0 and returns sysStartDate. Any other value, including
    // "run" and the empty string, sets state 1 and returns sysStopDate.
    for (const Case& c : std::vector<Case>{{"Halt", 1, "sysStopDate"},
                                           {"Run", 0, "sysStartDate"},
                                           {"run", 1, "sysStopDate"},
                                           {"", 1, "sysStopDate"}}) {
        Map reply = run({{"sysRequest", "Set Engine State"}, {"sysClientId", "c"}, {"sysEngineState", c.value}});
        EXPECT_EQ(reply.count("sysResultStatus"), 0u) << c.value;
        EXPECT_EQ(info.engineState, c.state) << c.value;
        ASSERT_EQ(reply.count(c.dateKey), 1u) << c.value;
        // The date ends in a newline and is the same text the engine keeps as its start or stop
        // date.
        EXPECT_EQ(reply[c.dateKey].back(), '\n');
        EXPECT_EQ(c.state == 0 ? info.startDate : info.stopDate, reply[c.dateKey]);
    }
    Map missing = run({{"sysRequest", "Set Engine State"}, {"sysClientId", "c"}});
    // Only a missing key fails; an empty value counts as a halt.
    EXPECT_EQ(missing["sysResultString"], "ERR: Missing sysEngineState paramater");
}

TEST_F(Commands, LiveRevivesAnInstanceWithoutCountingIt) {
    registerServlet("h", "T", 2, "T_0");
    markUnavailable("h", "T_0");
    // The host comes before ':' and the instance name before the first '.', so "h:T_0.Obj.method"
    // names instance T_0 on host h.
    Map reply = run({{"sysRequest", "Live"}, {"sysClientId", "c"}, {"sysServletName", "h:T_0.Obj.method"}});
    EXPECT_EQ(reply["sysResultString"], "OK");
    EXPECT_TRUE(instance("h", "T_0").live);
    // Live makes the instance usable without adding it back to the type's count, so total stays 0
    // after the mark.
    EXPECT_FALSE(instance("h", "T_0").counted);
    EXPECT_EQ(type("h", "T").total, 0);

    EXPECT_EQ(run({{"sysRequest", "Live"}})["sysResultString"], "ERR: Missing sysServletName parameter");
    // Live matches host names as given, so "H" does not find the host registered as h.
    EXPECT_EQ(run({{"sysRequest", "Live"}, {"sysServletName", "H:T_0"}})["sysResultString"],
              " sysRequest() -  Cannot find host name: H");
}

TEST_F(Commands, NodeInfoDoesNothingAndSucceeds) {
    Map request{{"sysRequest", "Node Info"}, {"sysClientId", "c"}};
    // Nothing is added to or removed from the request.
    EXPECT_EQ(run(request), request);
}

TEST_F(Commands, CommandNotServedHereFails) {
    // A name outside the table reaches the unknown-command branch and fails.
    Map reply = run({{"sysRequest", "List Models"}, {"sysClientId", "c"}});
    EXPECT_EQ(reply["sysResultStatus"], "-1");
    EXPECT_EQ(reply["sysResultString"], "ERR: Unknown sysRequest!");
}

// ---------------------------------------------------------------- registration

TEST_F(Commands, UnnamedInstancesOfANewHostTakeItsPortsFromOneAboveTheEngine) {
    // Host names are folded to lower case when stored, so HostA and hosta are one host, though
    // each reply echoes the name as sent.
    Map first = registerServlet("HostA", "T", 1);
    Map second = registerServlet("hosta", "T", 1);

    // A host not named by any specification gets ports counted from basePort: base+1, then base+2.
    // Unnamed instances are numbered T_0, T_1 in order.
    EXPECT_EQ(first["sysAssignedName"], "T_0");
    EXPECT_EQ(first["sysAssignedPort"], std::to_string(ports.base() + 1));
    EXPECT_EQ(first["sysServletHostName"], "HostA");
    EXPECT_EQ(second["sysAssignedName"], "T_1");
    EXPECT_EQ(second["sysAssignedPort"], std::to_string(ports.base() + 2));
    ASSERT_EQ(info.hosts.size(), 1u);
    EXPECT_EQ(info.hosts.begin()->first, "hosta");
    EXPECT_EQ(type("hosta", "T").servletType, 1);
    // A newly registered type starts with at most 5 instances and at least 1, and its instances
    // start out free.
    EXPECT_EQ(type("hosta", "T").maxInstances, 5);
    EXPECT_EQ(type("hosta", "T").minInstances, 1);
    EXPECT_TRUE(instance("hosta", "T_0").isFree);
}

TEST_F(Commands, HostsOfTheSpecificationsStartTwoAboveTheEngine) {
    // The specification plans QVFile_0 and QVFile_1 on localhost for model Copy. Its ports begin
    // at base+2, one above basePort.
    loadSpec("Copy:\n{\nrun_method localhost:QVFile_0.File.Read;\nrun_method localhost:QVFile_1.File.Write;\n}\n");
    const int p = ports.base();

    std::vector<Map> replies;
    for (int i = 0; i < 3; ++i) replies.push_back(registerServlet("localhost", "QVFile", 1));
    // A host the specification does not name still starts at base+1.
    Map elsewhere = registerServlet("elsewhere", "QVFile", 1);

    EXPECT_EQ(replies[0]["sysAssignedName"], "QVFile_0");
    EXPECT_EQ(replies[0]["sysAssignedPort"], std::to_string(p + 2));
    EXPECT_EQ(replies[1]["sysAssignedName"], "QVFile_1");
    EXPECT_EQ(replies[1]["sysAssignedPort"], std::to_string(p + 3));
    EXPECT_EQ(replies[2]["sysAssignedName"], "QVFile_2");
    EXPECT_EQ(replies[2]["sysAssignedPort"], std::to_string(p + 4));
    EXPECT_EQ(elsewhere["sysAssignedPort"], std::to_string(p + 1));
    // The planned instances keep the model that needs them.
    EXPECT_EQ(instance("localhost", "QVFile_0").modelName, "Copy");
    EXPECT_EQ(type("localhost", "QVFile").total, 3);
    EXPECT_EQ(type("localhost", "QVFile").available, 1);  // -2 planned, +3 registered
}

TEST_F(Commands, RegisteringAgainKeepsThePort) {
    // One instance under a requested name and one unnamed, both later marked unavailable so they
    // re-register.
    Map named = registerServlet("h", "Foo", 1, "Foo_7");
    Map unnamed = registerServlet("h", "Bar", 1);
    markUnavailable("h", "Foo_7");
    markUnavailable("h", "Bar_0");
    registerServlet("h", "Other", 1);  // takes the next port in between

    // Foo_7 comes back on its old port, not the next free one that Other took.
    EXPECT_EQ(registerServlet("h", "Foo", 1, "Foo_7")["sysAssignedPort"], named["sysAssignedPort"]);
    Map again = registerServlet("h", "Bar", 1);
    // An unnamed registration reuses Bar_0, the instance that is no longer live, and its port,
    // rather than creating Bar_1.
    EXPECT_EQ(again["sysAssignedName"], "Bar_0");
    EXPECT_EQ(again["sysAssignedPort"], unnamed["sysAssignedPort"]);
    // A live instance registering again under its name keeps its port too.
    EXPECT_EQ(registerServlet("h", "Foo", 1, "Foo_7")["sysAssignedPort"], named["sysAssignedPort"]);
}

TEST_F(Commands, AHundredLiveInstancesOfATypeAreTheLimit) {
    // Unnamed registrations are numbered 0 through 99 in order.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(registerServlet("h", "T", 2)["sysAssignedName"], "T_" + std::to_string(i));

    Map refused = registerServlet("h", "T", 2);
    EXPECT_EQ(refused["sysResultStatus"], "-1");
    EXPECT_EQ(refused["sysResultString"],
              "ERR: Servlet Type Name >T on host h< already registered 100 instances, no more allowed... rejecting");
    // A refused registration returns no name.
    EXPECT_EQ(refused.count("sysAssignedName"), 0u);

    const int port42 = instance("h", "T_42").port;
    markUnavailable("h", "T_42");
    // Once T_42 is no longer live, the next unnamed registration takes T_42's name and port
    // instead of making T_100.
    Map reused = registerServlet("h", "T", 2);
    EXPECT_EQ(reused["sysAssignedName"], "T_42");
    EXPECT_EQ(reused["sysAssignedPort"], std::to_string(port42));
}

class RequestedName : public Commands, public ::testing::WithParamInterface<std::pair<std::string, bool>> {};

// Accepted names use letters, digits, dots, dashes and underscores, and a leading dot is allowed.
// The empty name, "." and "..", slashes, spaces, a newline, a semicolon and a non-ASCII byte are
// all refused.
TEST_P(RequestedName, IsOnePlainFileNameComponent) {
    const auto& [name, accepted] = GetParam();
    Map request = registration("h", "T", 2);
    request["sysRequestedName"] = name;
    Map reply = run(request);
    if (accepted) {
        EXPECT_EQ(reply["sysAssignedName"], name);
        EXPECT_EQ(reply.count("sysResultStatus"), 0u);
    } else {
        EXPECT_EQ(reply["sysResultStatus"], "-1");
        EXPECT_NE(reply["sysResultString"].find("is not a plain file name"), std::string::npos);
        // A refusal must come before anything is recorded, not even the host.
        EXPECT_TRUE(info.hosts.empty()) << "a refused registration changed the registry";
    }
}

// Without a requested name the instance is named after its type, which is
// held to the same rule.
TEST_P(RequestedName, AsTheTypeOfAnUnnamedInstanceToo) {
    const auto& [name, accepted] = GetParam();
    // The parameter is used as the type name without a requested name, so the assigned name is the
    // type plus "_0".
    Map reply = run(registration("h", name, 2));
    if (accepted) {
        EXPECT_EQ(reply["sysAssignedName"], name + "_0");
        EXPECT_EQ(reply.count("sysResultStatus"), 0u);
    } else {
        EXPECT_EQ(reply["sysResultStatus"], "-1");
        EXPECT_NE(reply["sysResultString"].find("is not a plain file name"), std::string::npos);
        EXPECT_TRUE(info.hosts.empty()) << "a refused registration changed the registry";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, RequestedName,
    ::testing::Values(std::make_pair(std::string("Good_1"), true), std::make_pair(std::string("a.b-c_2"), true),
                      std::make_pair(std::string("Plain"), true), std::make_pair(std::string(".hidden_0"), true),
                      std::make_pair(std::string(""), false), std::make_pair(std::string("."), false),
                      std::make_pair(std::string(".."), false), std::make_pair(std::string("../etc_0"), false),
                      std::make_pair(std::string("a/b"), false), std::make_pair(std::string("x y"), false),
                      std::make_pair(std::string("T_0\n"), false), std::make_pair(std::string("T;rm"), false),
                      std::make_pair(std::string("T_\xc3\xa9"), false)));

TEST_F(Commands, NoRegistrationIsGivenAPortAbove65535) {
    // With the engine at 65533, servlet ports start at 65534, leaving room for exactly two.
    info.enginePort = 65533;
    info.basePort = 65534;
    EXPECT_EQ(registerServlet("h", "T", 2)["sysAssignedPort"], "65534");
    EXPECT_EQ(registerServlet("h", "T", 2)["sysAssignedPort"], "65535");

    // Both unnamed and named registrations are refused once the host has no port left.
    for (const std::string& name : {std::string(), std::string("Named_0")}) {
        Map refused = registerServlet("h", "T", 2, name);
        EXPECT_EQ(refused["sysResultStatus"], "-1") << name;
        EXPECT_NE(refused["sysResultString"].find("No port left on host h"), std::string::npos) << name;
        EXPECT_EQ(refused.count("sysAssignedPort"), 0u);
    }
    EXPECT_EQ(type("h", "T").instances.size(), 2u);
    // The refused named registration left no instance behind under its type.
    EXPECT_EQ(type("h", "Named").instances.size(), 0u);
}

TEST_F(Commands, RegistrationNeedsHostTypeNameAndKind) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"sysServletHostName", "ERR: Missing sysServletHostName"},
        {"sysServletTypeName", "ERR: Missing sysServletTypeName"},
        {"sysServletType", "ERR: Missing sysServletType"}};
    // Removes one required key at a time from an otherwise complete request, so each message can
    // be matched to its key.
    for (const auto& [key, message] : cases) {
        Map request = registration("h", "T", 2);
        request.erase(key);
        EXPECT_EQ(run(request)["sysResultString"], message);
    }
    EXPECT_TRUE(info.hosts.empty());
}

TEST_F(Commands, KindIsTheNumberAtTheStartOfItsText) {
    // The kind is read as a leading number: leading spaces are skipped, trailing text is ignored,
    // text with no digits gives 0, and a minus sign is kept.
    const std::vector<std::pair<std::string, int>> cases{{"2", 2}, {" 2", 2}, {"2abc", 2}, {"x", 0}, {"-1", -1}};
    for (size_t i = 0; i < cases.size(); ++i) {
        // Each case uses its own type, K0 to K4, so every registration creates the type and sets
        // its kind fresh.
        Map request = registration("h", "K" + std::to_string(i), 0);
        request["sysServletType"] = cases[i].first;
        run(request);
        EXPECT_EQ(type("h", "K" + std::to_string(i)).servletType, cases[i].second) << cases[i].first;
    }
}

TEST_F(Commands, CountsFollowInstancesWithoutDrifting) {
    struct Step {
        std::string what;
        int total, available;
        bool live, counted;
    };
    // A repeated register or mark leaves total and available unchanged. Live revives the instance
    // without counting it. Assign takes available to 0, and a second free adds nothing. Marking an
    // assigned instance takes available to -1; registering again gives 0 and freeing gives 1.
    const std::vector<Step> steps{
        {"register", 1, 1, true, true}, {"register", 1, 1, true, true}, {"mark", 0, 0, false, false},
        {"mark", 0, 0, false, false},   {"live", 0, 0, true, false},    {"mark", 0, 0, false, false},
        {"register", 1, 1, true, true}, {"assign", 1, 0, true, true},   {"free", 1, 1, true, true},
        {"free", 1, 1, true, true},     {"assign", 1, 0, true, true},   {"mark", 0, -1, false, false},
        {"register", 1, 0, true, true}, {"free", 1, 1, true, true}};
    for (size_t i = 0; i < steps.size(); ++i) {
        const std::string& what = steps[i].what;
        Map reply;
        if (what == "register") reply = registerServlet("h", "Foo", 1, "Foo_0");
        if (what == "mark") reply = markUnavailable("h", "Foo_0");
        if (what == "live") reply = run({{"sysRequest", "Live"}, {"sysServletName", "h:Foo_0"}});
        if (what == "assign")
            reply = run({{"sysRequest", "Assign Servlet"},
                         {"sysServletHostName", "h"},
                         {"sysServletTypeName", "Foo"},
                         {"sysModelName", "M"}});
        if (what == "free")
            reply =
                run({{"sysRequest", "Free Servlet"}, {"sysServletHostName", "h"}, {"sysServletInstanceName", "Foo_0"}});
        // Every step in the sequence must succeed; only the counts are being checked.
        EXPECT_NE(reply["sysResultStatus"], "-1") << "step " << i << " " << what << ": " << reply["sysResultString"];
        EXPECT_EQ(type("h", "Foo").total, steps[i].total) << "step " << i << " " << what;
        EXPECT_EQ(type("h", "Foo").available, steps[i].available) << "step " << i << " " << what;
        EXPECT_EQ(instance("h", "Foo_0").live, steps[i].live) << "step " << i << " " << what;
        EXPECT_EQ(instance("h", "Foo_0").counted, steps[i].counted) << "step " << i << " " << what;
    }
}

// ---------------------------------------------------------------- assignment

TEST_F(Commands, AssignTakesTheFirstLiveFreeInstance) {
    for (const char* name : {"T_0", "T_1", "T_2"}) registerServlet("h", "T", 2, name);
    // T_0 is made busy by hand and T_1 is marked unavailable, leaving T_2 as the only live, free
    // instance.
    instance("h", "T_0").isFree = false;
    markUnavailable("h", "T_1");
    const int available = type("h", "T").available;
    const Map request{{"sysRequest", "Assign Servlet"},
                      {"sysServletHostName", "h"},
                      {"sysServletTypeName", "T"},
                      {"sysModelName", "Billing"}};

    Map reply = run(request);
    EXPECT_EQ(reply["sysAssignedInstanceName"], "T_2");
    EXPECT_EQ(instance("h", "T_2").modelName, "Billing");
    EXPECT_FALSE(instance("h", "T_2").isFree);
    EXPECT_EQ(type("h", "T").available, available - 1);

    // The second assignment finds no live, free instance left.
    EXPECT_EQ(run(request)["sysResultString"], "ERR: No more servlets left");
}

TEST_F(Commands, AssignAndFreeRefuseWhatIsNotRegistered) {
    registerServlet("h", "T", 2, "T_0");
    struct Case {
        Map request;
        std::string failure;
    };
    // Assign checks its parameters in the order host, type, model; Free checks host, then
    // instance. An instance is unknown whether its type is unknown (U_0) or only the instance is
    // (T_9).
    const std::vector<Case> cases{
        {{{"sysRequest", "Assign Servlet"}, {"sysServletTypeName", "T"}, {"sysModelName", "M"}},
         "ERR: missing parameter sysServletHostName"},
        {{{"sysRequest", "Assign Servlet"}, {"sysServletHostName", "h"}, {"sysModelName", "M"}},
         "ERR: missing parameter sysServletTypeName"},
        {{{"sysRequest", "Assign Servlet"}, {"sysServletHostName", "h"}, {"sysServletTypeName", "T"}},
         "ERR: missing parameter sysModelName"},
        {{{"sysRequest", "Assign Servlet"},
          {"sysServletHostName", "H"},
          {"sysServletTypeName", "T"},
          {"sysModelName", "M"}},
         "ERR: unknown host name: H"},
        {{{"sysRequest", "Assign Servlet"},
          {"sysServletHostName", "h"},
          {"sysServletTypeName", "U"},
          {"sysModelName", "M"}},
         "ERR: unknown type name: U"},
        {{{"sysRequest", "Free Servlet"}, {"sysServletInstanceName", "T_0"}},
         "ERR: missing parameter sysServletHostName"},
        {{{"sysRequest", "Free Servlet"}, {"sysServletHostName", "h"}},
         "ERR: missing parameter sysServletInstanceName"},
        {{{"sysRequest", "Free Servlet"}, {"sysServletHostName", "x"}, {"sysServletInstanceName", "T_0"}},
         "ERR: unknown host name: x"},
        {{{"sysRequest", "Free Servlet"}, {"sysServletHostName", "h"}, {"sysServletInstanceName", "U_0"}},
         "ERR: unknown instance name: U_0"},
        {{{"sysRequest", "Free Servlet"}, {"sysServletHostName", "h"}, {"sysServletInstanceName", "T_9"}},
         "ERR: unknown instance name: T_9"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.request)["sysResultString"], c.failure);
    // None of the refused requests added a type or an instance.
    EXPECT_EQ(info.hosts["h"].types.size(), 1u);
    EXPECT_EQ(type("h", "T").instances.size(), 1u);
}

// ---------------------------------------------------------------- liveness and models

TEST_F(Commands, ModelsRunOnlyWhileAllTheirInstancesAreLive) {
    // A needs X_0, B needs both Y_0 and Z_0, and C names no servlet at all.
    loadSpec(
        "A:\n{\nrun_method h:X_0.O.m;\n}\n"
        "B:\n{\nrun_method h:Y_0.O.m;\nrun_method h:Z_0.O.m;\n}\n"
        "C:\n{\nfinish\n}\n");
    spec.transactions["C"].suspended = 1;  // named no servlet: left as it is
    auto suspended = [&](const char* model) { return spec.transactions[model].suspended; };

    registerServlet("h", "X", 1, "X_0");
    EXPECT_EQ(suspended("A"), 0);
    // B stays suspended until both of its instances are live.
    EXPECT_EQ(suspended("B"), 1);
    registerServlet("h", "Y", 1, "Y_0");
    EXPECT_EQ(suspended("B"), 1);
    registerServlet("h", "Z", 1, "Z_0");
    EXPECT_EQ(suspended("B"), 0);

    markUnavailable("h", "Z_0");
    EXPECT_EQ(suspended("B"), 1);
    EXPECT_EQ(suspended("A"), 0);
    registerServlet("h", "Z", 1, "Z_0");
    EXPECT_EQ(suspended("B"), 0);
    EXPECT_EQ(suspended("C"), 1);

    // Liveness restored by hand, then lost again, suspends again.
    markUnavailable("h", "X_0");
    // Live alone does not change any model; the status update that follows activates A again.
    run({{"sysRequest", "Live"}, {"sysServletName", "h:X_0"}});
    run({{"sysRequest", "Update Trans Statuses"}, {"sysClientId", "c"}});
    EXPECT_EQ(suspended("A"), 0);
    markUnavailable("h", "X_0");
    // Marking an instance unavailable suspends at once each model that needs it.
    EXPECT_EQ(suspended("A"), 1);

    // A model that left the table is skipped, not brought back.
    spec.transactions.erase("A");
    run({{"sysRequest", "Update Trans Statuses"}, {"sysClientId", "c"}});
    EXPECT_EQ(spec.transactions.count("A"), 0u);
}

TEST_F(Commands, MarkingWhatIsNotRegisteredChangesNothing) {
    registerServlet("h", "T", 2, "T_0");
    for (const auto& [host, name] :
         std::vector<std::pair<std::string, std::string>>{{"x", "T_0"}, {"h", "U_0"}, {"h", "T_1"}, {"H", "T_0"}}) {
        Map reply = markUnavailable(host, name);
        EXPECT_EQ(reply.count("sysResultStatus"), 0u) << host << ":" << name;
    }
    EXPECT_TRUE(instance("h", "T_0").live);
    EXPECT_EQ(type("h", "T").total, 1);
    EXPECT_EQ(info.hosts.size(), 1u);
    EXPECT_EQ(run({{"sysRequest", "Mark Servlet Unavailable"}, {"sysHostName", "h"}})["sysResultString"],
              "Missing sysInstanceName parameter");
    EXPECT_EQ(run({{"sysRequest", "Mark Servlet Unavailable"}, {"sysInstanceName", "T_0"}})["sysResultString"],
              "Missing sysHostName parameter");
}

// ---------------------------------------------------------------- pinger update

TEST_F(Commands, ConnectorRegistrationTellsTheFirstPingerToUpdate) {
    // 127.0.0.1 sorts before localhost: its pinger is the first, live or not.
    FakePeer first(ports.base() + 1, {FakePeer::reply({{"sysResultStatus", "0"}})});
    // A peer listening on each pinger's port to record what the engine sends it.
    FakePeer second(ports.base() + 2, {FakePeer::reply({{"sysResultStatus", "0"}})});
    registerServlet("localhost", "Filler", 4, "Filler_0");  // localhost: + 1
    registerServlet("localhost", "Pinger", 4, "Pinger_1");  // localhost: + 2
    registerServlet("127.0.0.1", "Pinger", 4, "Pinger_0");  // 127.0.0.1: + 1
    // This pinger is no longer live, yet it is still the one updated below.
    markUnavailable("127.0.0.1", "Pinger_0");
    ASSERT_EQ(instance("localhost", "Pinger_1").port, second.port());
    ASSERT_EQ(instance("127.0.0.1", "Pinger_0").port, first.port());
    // Registering a pinger itself sends no update to any pinger.
    EXPECT_FALSE(first.waitForConnections(1, 300)) << "a pinger's registration updated a pinger";

    // A kind-1 registration triggers the update.
    registerServlet("127.0.0.1", "Worker", 1);

    ASSERT_TRUE(first.waitForMaps(1));
    EXPECT_EQ(
        first.maps()[0],
        (Map{{"sysRequest", "Pinger Update"}, {"sysClientId", "Engine"}, {"sysDebug", "True"}, {"sysReply", "False"}}));
    // The engine closes the connection after sending.
    EXPECT_TRUE(first.waitForClosedByOther(1));
    // Only the first pinger in host order is told to update.
    EXPECT_EQ(second.connections(), 0);
}

TEST_F(Commands, AnUnnamedPingerWhoseTypeHoldsAnUnderscoreIsStillAPinger) {
    FakePeer pinger(ports.base() + 1, {FakePeer::reply({{"sysResultStatus", "0"}})});

    // Registered unnamed, so the name comes from a type that itself contains an underscore.
    Map reply = registerServlet("127.0.0.1", "Ping_Er", 4);

    EXPECT_EQ(reply["sysAssignedName"], "Ping_Er_0");
    EXPECT_EQ(type("127.0.0.1", "Ping_Er").servletType, 4);
    // The type is taken from the request, not recovered from the instance name by cutting at the
    // underscore.
    EXPECT_EQ(info.hosts["127.0.0.1"].types.count("Ping"), 0u) << "a type was made up from the instance name";
    // Even though its type holds an underscore, it is still treated as a pinger, so its own
    // registration triggers no update.
    EXPECT_FALSE(pinger.waitForConnections(1, 300)) << "a pinger's registration updated a pinger";
}

TEST_F(Commands, WithoutAPingerRegistrationStillSucceeds) {
    // No pinger is registered and nothing listens, yet registration still succeeds.
    Map reply = registerServlet("h", "T", 1);
    EXPECT_EQ(reply.count("sysResultStatus"), 0u);
    EXPECT_EQ(reply["sysAssignedName"], "T_0");
}

}  // namespace
