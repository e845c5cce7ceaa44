// The life of a servlet program built on the framework, end to end: the
// test servlet runs as real processes (launcher, daemon, request children)
// in a temporary tree, and a fake engine answers its registration.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/wait.h>
#include <thread>

#include "Eventually.h"
#include "Files.h"
#include "PersistStream.h"
#include "ProcTable.h"
#include "RawClient.h"
#include "RawListener.h"
#include "ServletFixture.h"
#include "ServletHarness.h"

namespace {

using Map = std::map<std::string, std::string>;

// The prefix of every failure a request child reports from processMsg. Tests append the specific
// reason.
const std::string failed = "ERR: ServletRunnerProc::processMsg() - ";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every servlet process below this test has ended.
bool noServletProcessLeft(int timeoutMs = 10000) {
    // Polls the process table for up to timeoutMs. Only descendants of this test process named
    // TestServlet count, so unrelated programs on the machine cannot make it fail.
    return eventually(
        [] {
            for (const ProcEntry& p : ProcTable::descendants(getpid()))
                if (p.alive() && p.name == "TestServlet") return false;
            return true;
        },
        timeoutMs);
}

// Polls the trace file for up to 10 s for the first line starting with prefix. When line is given,
// the whole line is copied out, for example "Slow 1234", so the caller can read the pid after the
// prefix.
bool waitForTrace(ServletHarness& s, const std::string& prefix, std::string* line = nullptr) {
    return eventually(
        [&] {
            for (const std::string& l : s.traceLines())
                if (l.compare(0, prefix.size(), prefix) == 0) {
                    if (line) *line = l;
                    return true;
                }
            return false;
        },
        10000);
}

// Counts whole-line matches only, so "service Halt Servlet" is not counted as "service".
int count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// A running test servlet, ended with "Terminate" unless the test ended it.
class RunningServlet : public ServletFixture {
protected:
    RunningServlet() : ServletFixture("TestServlet") {}

    // The servlet refuses requests that have no client id, so every call carries "engine". emplace
    // leaves an existing sysClientId in place.
    Map call(Map m) {
        m.emplace("sysClientId", "engine");
        return s.request(m);
    }
};

// Until the engine answers, the program keeps reporting "No Engine found" and writes no pid file.
// Once the engine is up, it registers as type 1 with no requested name.
TEST(ServletStartup, AServletStartedBeforeTheEngineRegistersOnceTheEngineIsUp) {
    ServletHarness s("TestServlet");
    s.startServlet();
    ASSERT_TRUE(eventually([&] { return contains(s.output(), "No Engine found"); }, 5000)) << s.output();
    EXPECT_FALSE(Files::exists(s.pidPath()));

    s.startEngine();
    ASSERT_TRUE(s.waitDaemon()) << s.output();
    ASSERT_TRUE(s.engine->waitForMaps(1));
    Map registration = s.engine->maps()[0];
    EXPECT_EQ(registration["sysRequest"], "Register Servlet");
    EXPECT_EQ(registration["sysServletTypeName"], "TestServlet");
    EXPECT_EQ(registration["sysServletType"], "1");
    EXPECT_EQ(registration.count("sysRequestedName"), 0u);

    // The pid file holds the daemon's pid and a newline. The quoted touch command names the log
    // after the default instance name TestServlet_0.
    EXPECT_EQ(Files::read(s.pidPath()), std::to_string(s.daemon) + "\n");
    std::string out = s.output();
    EXPECT_TRUE(contains(out, "Daemon started: "));
    EXPECT_TRUE(contains(out, "\"touch " + s.tree.logs() + "/TestServlet_0.log\""));
    Map ping = s.request({{"sysClientId", "pinger"}, {"sysRequest", "Ping"}});
    EXPECT_EQ(ping["sysPing"], "Live");
    EXPECT_TRUE(contains(s.log(), "Waiting for a request! on port: " + std::to_string(s.servletPort())));

    // Terminate removes the pid file and leaves no semaphore set behind.
    EXPECT_EQ(s.terminate()["sysResultStatus"], "0");
    EXPECT_FALSE(Files::exists(s.pidPath()));
    EXPECT_TRUE(semaphoreSetsAre(0));
}

TEST(ServletStartup, ARequestedInstanceNameNamesTheInstanceFiles) {
    // The second harness argument is the requested name. It is sent as sysRequestedName and
    // becomes the name of the pid file in the work directory.
    ServletHarness s("TestServlet", "TestServlet_mine");
    s.startEngine();
    s.startServlet({"TestServlet_mine"});
    ASSERT_TRUE(s.waitDaemon()) << s.output();
    EXPECT_EQ(s.engine->maps()[0]["sysRequestedName"], "TestServlet_mine");
    EXPECT_TRUE(Files::exists(s.tree.work() + "/TestServlet_mine.pid"));
    EXPECT_EQ(s.terminate()["sysResultStatus"], "0");
}

TEST_F(RunningServlet, AnswersPingRunStatusAndConfigurationValues) {
    Map values = call({{"sysRequest", "Get Config Values"}});
    // The config request here is the fourth request served, after two in between, which is why the
    // later reply below shows "4".
    EXPECT_EQ(values["Requests Received"], "1");  // this request, counted before it is served
    EXPECT_EQ(values["sysRunStatus"], "Running");
    // Parameters are numbered from 0 in declaration order, and Password gets a name key even
    // though it is not displayed.
    EXPECT_EQ(values["sysConfigParamName0"], "Mode");
    EXPECT_EQ(values["sysConfigParamValue0"], "");
    EXPECT_EQ(values["sysConfigParamName1"], "Password");
    EXPECT_EQ(values.count("sysConfigParamName2"), 0u);

    Map ping = call({{"sysRequest", "Ping"}});
    EXPECT_EQ(ping["sysPing"], "Live");
    EXPECT_EQ(ping["sysRepyingInstance"], "TestServlet");
    EXPECT_FALSE(ping["sysRepyingHost"].empty());
    // A Ping reply carries no result status at all, unlike most other requests.
    EXPECT_EQ(ping.count("sysResultStatus"), 0u);

    EXPECT_EQ(call({{"sysRequest", "Get Servlet Run Status"}})["sysRunStatus"], "Running");
    EXPECT_EQ(call({{"sysRequest", "Get Config Values"}})["Requests Received"], "4");
}

TEST_F(RunningServlet, SpecListsFieldsMethodsAndParametersUnderNumberedKeys) {
    Map spec = call({{"sysRequest", "Get Servlet Spec"}, {"sysServletName", "TS_9"}});
    std::string host = call({{"sysRequest", "Ping"}})["sysRepyingHost"];
    // Every field and method is listed as host, ":", the requested sysServletName, ".", object,
    // ".", member. They are numbered from 0 in the order shown, by object and then by member name.
    std::string p = host + ":TS_9.";
    Map expected{
        {"Field0", p + "Account.balance"},
        {"Field1", p + "Account.owner"},
        {"Field2", p + "Ledger.entries"},
        {"Method0", p + "Account.Exit"},
        {"Method1", p + "Account.Get"},
        {"Method2", p + "Account.Rename"},
        {"Method3", p + "Account.Set"},
        {"Method4", p + "Account.Slow"},
        {"Method5", p + "Account.Throw"},
        {"Method6", p + "Ledger.Get"},
        {"sysConfigParamName0", "Mode"},
        {"sysParam0Opt0", "fast"},
        {"sysParam0Opt1", "slow"},
        {"sysParamSize0", "10"},
        {"sysParamAllow0", "^[a-z]*$"},
        {"sysParamDisplay0", "True"},
        {"sysConfigParamName1", "Password"},
        {"sysParamSize1", "32"},
        {"sysParamAllow1", ".*"},
        {"sysParamDisplay1", "False"},
        {"sysClientId", "engine"},
        {"sysRequest", "Get Servlet Spec"},
        {"sysServletName", "TS_9"},
    };
    // Each parameter keeps one index for its name, size, pattern and display flag, and its options
    // are numbered within it as sysParam<i>Opt<j>. The request's own keys come back in the reply.
    EXPECT_EQ(spec, expected);

    // Without sysServletName, the spec request fails with status -1.
    Map missing = call({{"sysRequest", "Get Servlet Spec"}});
    EXPECT_EQ(missing["sysResultStatus"], "-1");
    EXPECT_EQ(missing["sysResultString"], failed + "ERR: servletSpec() - Missing sysServletName parameter in input");
}

TEST_F(RunningServlet, SetParamStoresTheFilePrivatelyAndCallsInitOnlyOnAChange) {
    Map set = call({{"sysRequest", "Set Param"}, {"sysParamName", "Mode"}, {"sysParamValue", "fast"}});
    EXPECT_EQ(set["sysResultStatus"], "0");
    EXPECT_EQ(set["sysRefresh"], "True");
    EXPECT_EQ(set["sysOpResult"], "");
    // The parameter file is written with mode 0600 and is readable only by its owner.
    EXPECT_EQ(Files::mode(s.cfgPath()), 0600);
    std::string stored = Files::read(s.cfgPath());
    // Each parameter is stored as its name, a NUL, "1" or "0" for set, then its value and a NUL.
    // "Mode\0" is 5 bytes, "1fast\0" 6, "Password\0" 9 and "0\0" 2, which gives 22.
    EXPECT_EQ(stored, std::string("Mode\0"
                                  "1fast\0"
                                  "Password\0"
                                  "0\0",
                                  22));
    EXPECT_EQ(count(s.traceLines(), "init refresh"), 1);
    EXPECT_EQ(call({{"sysRequest", "Get Config Values"}})["sysConfigParamValue0"], "fast");

    // Setting the same value again is no change, so init is not run again and no sysRefresh is
    // added. The caller's own sysOpResult comes back unchanged.
    Map again = call(
        {{"sysRequest", "Set Param"}, {"sysParamName", "Mode"}, {"sysParamValue", "fast"}, {"sysOpResult", "mine"}});
    EXPECT_EQ(again["sysResultStatus"], "0");
    EXPECT_EQ(again.count("sysRefresh"), 0u);
    EXPECT_EQ(again["sysOpResult"], "mine");
    EXPECT_EQ(count(s.traceLines(), "init refresh"), 1);
}

TEST_F(RunningServlet, APasswordNeverReachesTheLogNorAConfigurationReply) {
    // sysDebug is on for both calls, so the checks below hold even with debug output enabled.
    Map set = call({{"sysRequest", "Set Param"},
                    {"sysParamName", "Password"},
                    {"sysParamValue", "s3cret-pw"},
                    {"sysDebug", "True"}});
    EXPECT_EQ(set["sysResultStatus"], "0");
    Map values = call({{"sysRequest", "Get Config Values"}, {"sysDebug", "True"}});
    EXPECT_EQ(values["sysConfigParamName1"], "Password");
    // The stored password is returned empty in the configuration reply, while the file keeps the
    // real value.
    EXPECT_EQ(values["sysConfigParamValue1"], "");
    EXPECT_EQ(Files::mode(s.cfgPath()), 0600);
    EXPECT_TRUE(contains(Files::read(s.cfgPath()), "s3cret-pw"));

    // Saving is logged during Terminate, so the log is read only after it. The log names the
    // parameter but never its value.
    s.terminate();
    EXPECT_TRUE(contains(s.log(), "Saving: Password"));
    EXPECT_FALSE(contains(s.log(), "s3cret-pw"));
    EXPECT_FALSE(contains(s.output(), "s3cret-pw"));
}

// These failures come from the daemon's own command handling and carry the "ERR: sysRequest() - "
// prefix, not processMsg's.
TEST_F(RunningServlet, DaemonSideCommandsReportTheirFailures) {
    struct Case {
        Map request;
        std::string failure;
    } cases[] = {
        {{{"sysRequest", "Set Param"}, {"sysParamValue", "x"}}, "No sysParamName found in request"},
        {{{"sysRequest", "Set Param"}, {"sysParamName", "Mode"}}, "No sysParamValue found in request"},
        {{{"sysRequest", "Set Param"}, {"sysParamName", "Colour"}, {"sysParamValue", "red"}},
         "Colour is not a configurable parameter"},
        {{{"sysRequest", "Set Run State"}}, "No sysState found in data for command Set Run State"},
        {{{"sysRequest", "Pinger Update"}, {"testFail", "service"}}, "Servlet::service() - asked to fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        Map reply = call(c.request);
        EXPECT_EQ(reply["sysResultStatus"], "-1");
        EXPECT_EQ(reply["sysResultString"], "ERR: sysRequest() - " + c.failure);
    }
    // None of the refused Set Param requests writes the parameter file.
    EXPECT_FALSE(Files::exists(s.cfgPath()));
    EXPECT_EQ(call({{"sysRequest", "Pinger Update"}})["sysResultStatus"], "0");
    // The failing Pinger Update still reached the servlet's service, so together with the
    // successful one the trace shows two service lines.
    EXPECT_EQ(count(s.traceLines(), "service"), 2);
}

TEST_F(RunningServlet, BracketsAreRecordedAndClearedInTheOpenTransactionFile) {
    // Builds a bracket request from sysMethod and sysTransaction plus any extra keys. A successful
    // bracket reply has no sysResultStatus.
    auto bracket = [this](const char* method, const char* id, Map extra = {}) {
        extra["sysMethod"] = method;
        extra["sysTransaction"] = id;
        return call(extra);
    };
    Map begun = bracket("BeginTransaction", "42");
    EXPECT_EQ(begun.count("sysResultStatus"), 0u);
    // The open transaction file lists each begun id as one record.
    EXPECT_EQ(s.tidRecords(), std::vector<std::string>{"42"});

    Map twice = bracket("BeginTransaction", "42");
    EXPECT_EQ(twice["sysResultStatus"], "-1");
    EXPECT_EQ(twice["sysResultString"],
              failed + "Transaction with this same id 42 already in progress cannot begin again!");

    // Committing removes the id but keeps the file, now empty of records.
    EXPECT_EQ(bracket("CommitTransaction", "42").count("sysResultStatus"), 0u);
    EXPECT_TRUE(Files::exists(s.tidPath()));
    EXPECT_EQ(s.tidRecords(), std::vector<std::string>{});

    // An id already committed, or never begun, cannot be committed or rolled back.
    Map unknown = bracket("CommitTransaction", "42");
    EXPECT_EQ(unknown["sysResultString"], failed + "Transaction with id 42 does not exist, cannot commit!");
    Map unknownRollBack = bracket("RollBackTransaction", "9");
    EXPECT_EQ(unknownRollBack["sysResultString"], failed + "Transaction with id 9 does not exist, cannot roll back!");

    bracket("BeginTransaction", "43");
    bracket("BeginTransaction", "44");
    // Rolling back 43 leaves only 44, so records are removed by id, not by position.
    EXPECT_EQ(bracket("RollBackTransaction", "43").count("sysResultStatus"), 0u);
    EXPECT_EQ(s.tidRecords(), std::vector<std::string>{"44"});

    Map noId = call({{"sysMethod", "BeginTransaction"}});
    EXPECT_EQ(noId["sysResultString"], failed + "Missing sysTransaction in input data");

    // The servlet is called only for brackets that pass the check.
    std::vector<std::string> trace = s.traceLines();
    // The servlet is called once for begin 42, since the repeat is refused before reaching it. It
    // is never called for the rollback of the unknown id 9.
    EXPECT_EQ(count(trace, "BeginTransaction 42"), 1);
    EXPECT_EQ(count(trace, "CommitTransaction 42"), 1);
    EXPECT_EQ(count(trace, "RollBackTransaction 9"), 0);
}

TEST_F(RunningServlet, ABracketTheServletRefusesChangesNothing) {
    // When the servlet's own BeginTransaction fails, no id is recorded.
    Map refused = call({{"sysMethod", "BeginTransaction"}, {"sysTransaction", "7"}, {"testFail", "BeginTransaction"}});
    EXPECT_EQ(refused["sysResultStatus"], "-1");
    EXPECT_EQ(refused["sysResultString"], failed + "Servlet::BeginTransaction() - asked to fail");
    EXPECT_EQ(s.tidRecords(), std::vector<std::string>{});

    call({{"sysMethod", "BeginTransaction"}, {"sysTransaction", "7"}});
    Map commit = call({{"sysMethod", "CommitTransaction"}, {"sysTransaction", "7"}, {"testFail", "CommitTransaction"}});
    EXPECT_EQ(commit["sysResultStatus"], "-1");
    // When the servlet's CommitTransaction fails, the id stays recorded as still open.
    EXPECT_EQ(s.tidRecords(), std::vector<std::string>{"7"});
}

TEST_F(RunningServlet, TwentyConcurrentBeginsLeaveTwentyIds) {
    std::vector<RawClient> clients;
    // All twenty requests are sent before any reply is read, so their children record ids at the
    // same time.
    for (int i = 0; i < 20; ++i) {
        clients.emplace_back(s.servletPort());
        ASSERT_TRUE(clients.back().send(Map{{"sysClientId", "engine"},
                                            {"sysMethod", "BeginTransaction"},
                                            {"sysTransaction", "t" + std::to_string(i)}}));
    }
    for (RawClient& c : clients) EXPECT_EQ(c.readMap().count("sysResultStatus"), 0u);

    std::vector<std::string> ids = s.tidRecords();
    // The ids are sorted because the order in which the children write them is not fixed.
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) expected.push_back("t" + std::to_string(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);
}

TEST_F(RunningServlet, MethodCallsReachTheBoundObjectOrFailWithTheReason) {
    Map got = call({{"sysMethod", "Get"}, {"sysObject", "Account"}});
    // Get returns each of the object's fields under its own key.
    EXPECT_EQ(got["balance"], "100");
    EXPECT_EQ(got["owner"], "tester");
    EXPECT_EQ(got.count("sysResultStatus"), 0u);
    // A method outside any begun transaction is served.
    EXPECT_EQ(call({{"sysMethod", "Set"}, {"sysObject", "Account"}})["sysSetDone"], "True");
    // sysMethod wins over sysRequest.
    Map both = call({{"sysMethod", "Get"}, {"sysObject", "Ledger"}, {"sysRequest", "Ping"}});
    // The Ledger reply and the absence of sysPing show that the method was served and Ping was
    // not.
    EXPECT_EQ(both["entries"], "3");
    EXPECT_EQ(both.count("sysPing"), 0u);

    // Failures raised while dispatching a method or request: no object, an unknown object, a
    // method not bound on that object, a method that throws, a method that reports failure, an
    // empty request, an unknown sysRequest, and a request with neither key.
    struct Case {
        Map request;
        std::string failure;
    } cases[] = {
        {{{"sysMethod", "Get"}}, "Missing sysObject in input data"},
        {{{"sysMethod", "Get"}, {"sysObject", "Nope"}}, "unknown object requested: Nope"},
        {{{"sysMethod", "Set"}, {"sysObject", "Ledger"}}, "unknown method requested: Set"},
        {{{"sysMethod", "Throw"}, {"sysObject", "Account"}}, "Account::Throw() - asked to fail"},
        {{{"sysMethod", "Set"}, {"sysObject", "Account"}, {"testFail", "Set"}}, "Account::Set() - asked to fail"},
        {{}, "insufficient parameters"},
        {{{"sysRequest", "Bogus"}}, "unrecognised request >Bogus< or missing input parameters"},
        {{{"sysData", "x"}}, "unrecognised request >< or missing input parameters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        Map reply = call(c.request);
        EXPECT_EQ(reply["sysResultStatus"], "-1");
        EXPECT_EQ(reply["sysResultString"], failed + c.failure);
    }
}

TEST_F(RunningServlet, ARequestWithoutClientIdIsRefusedEvenWithoutReply) {
    for (const char* reply : {"True", "False"}) {
        SCOPED_TRACE(reply);
        // The client id check comes before sysReply is looked at. Even with "False", the refusal
        // is sent back and Ping is not served.
        Map refused = s.request({{"sysRequest", "Ping"}, {"sysReply", reply}});
        EXPECT_EQ(refused["sysResultStatus"], "-1");
        EXPECT_EQ(refused["sysResultString"], "ERR: No sysTransId parameter found in request or missing sysClientId");
        EXPECT_EQ(refused.count("sysPing"), 0u);
    }
}

TEST_F(RunningServlet, ARequestWithoutReplyIsAcknowledgedAtOnceAndServed) {
    RawClient ping(s.servletPort());
    ping.send(Map{{"sysClientId", "engine"}, {"sysRequest", "Ping"}, {"sysReply", "False"}});
    // With sysReply False, the request is echoed at once with status 0 and "sysResultSting" "OK",
    // and the connection is then closed.
    Map ack = ping.readMap();
    Map expected{{"sysClientId", "engine"},
                 {"sysRequest", "Ping"},
                 {"sysReply", "False"},
                 {"sysResultStatus", "0"},
                 {"sysResultSting", "OK"}};
    EXPECT_EQ(ack, expected);
    EXPECT_TRUE(ping.peerClosed());

    Map set =
        call({{"sysRequest", "Set Param"}, {"sysParamName", "Mode"}, {"sysParamValue", "slow"}, {"sysReply", "False"}});
    // The acknowledgement comes before the work, so it has no sysRefresh or sysOpResult. The later
    // config request shows the value was still set.
    EXPECT_EQ(set["sysResultSting"], "OK");
    EXPECT_EQ(set.count("sysRefresh"), 0u);
    EXPECT_EQ(set.count("sysOpResult"), 0u);
    EXPECT_EQ(call({{"sysRequest", "Get Config Values"}})["sysConfigParamValue0"], "slow");

    call({{"sysMethod", "BeginTransaction"}, {"sysTransaction", "5"}, {"sysReply", "False"}});
    // The begin runs after the acknowledgement, so the test polls for the record before checking
    // it.
    eventually([&] { return !s.tidRecords().empty(); }, 5000);
    EXPECT_EQ(s.tidRecords(), std::vector<std::string>{"5"});
}

TEST_F(RunningServlet, AHaltedServletRefusesCallsAndBracketsAndStillAnswers) {
    // Halting is reported back as the "Halt Servlet" service.
    Map halt = call({{"sysRequest", "Set Run State"}, {"sysState", "Halt"}});
    EXPECT_EQ(halt["sysResultStatus"], "0");
    EXPECT_EQ(halt["sysService"], "Halt Servlet");

    for (Map m : {Map{{"sysMethod", "Get"}, {"sysObject", "Account"}},
                  Map{{"sysMethod", "BeginTransaction"}, {"sysTransaction", "1"}}}) {
        Map refused = call(m);
        EXPECT_EQ(refused["sysResultStatus"], "-1");
        // While halted, method calls and brackets fall through to the unrecognised request
        // failure, with sysRequest present in the reply. No transaction file is created.
        EXPECT_EQ(refused["sysResultString"], failed + "unrecognised request >< or missing input parameters");
        EXPECT_EQ(refused.count("sysRequest"), 1u);
    }
    EXPECT_FALSE(Files::exists(s.tidPath()));
    EXPECT_EQ(call({{"sysRequest", "Ping"}})["sysPing"], "Live");
    // The halted status is reported with a leading space, as " Halted".
    EXPECT_EQ(call({{"sysRequest", "Get Servlet Run Status"}})["sysRunStatus"], " Halted");
    EXPECT_EQ(call({{"sysRequest", "Get Config Values"}})["sysRunStatus"], " Halted");
    EXPECT_EQ(call({{"sysRequest", "Get Servlet Spec"}, {"sysServletName", "x"}}).count("Field0"), 1u);

    // Only "Run", exactly, runs it again.
    call({{"sysRequest", "Set Run State"}, {"sysState", "run"}});
    EXPECT_EQ(call({{"sysRequest", "Get Servlet Run Status"}})["sysRunStatus"], " Halted");
    Map run = call({{"sysRequest", "Set Run State"}, {"sysState", "Run"}});
    EXPECT_EQ(run["sysService"], "Start Servlet");
    EXPECT_EQ(call({{"sysMethod", "Get"}, {"sysObject", "Account"}})["balance"], "100");

    std::vector<std::string> trace = s.traceLines();
    ASSERT_GE(trace.size(), 2u);
    // Restarting calls service with "Start Servlet" and then init, in that order, as the last two
    // trace lines.
    EXPECT_EQ(trace[trace.size() - 2], "service Start Servlet");
    EXPECT_EQ(trace.back(), "init");
    EXPECT_EQ(count(trace, "service Halt Servlet"), 2);
}

TEST_F(RunningServlet, AMethodThatEndsItsProcessLeavesTheDaemonServing) {
    // Account.Exit ends its request child before any reply. The daemon keeps serving, and the next
    // bracket is recorded normally.
    EXPECT_TRUE(s.closedWithoutReply({{"sysClientId", "engine"}, {"sysMethod", "Exit"}, {"sysObject", "Account"}}));
    EXPECT_TRUE(Daemon::alive(s.daemon));
    EXPECT_EQ(call({{"sysMethod", "BeginTransaction"}, {"sysTransaction", "after"}}).count("sysResultStatus"), 0u);
    EXPECT_EQ(s.tidRecords(), std::vector<std::string>{"after"});
    EXPECT_TRUE(contains(s.log(), "Calling: TestServlet_0.Account.Exit"));
}

TEST_F(RunningServlet, ASignalToARequestChildEndsOnlyThatChild) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        // The trace is cleared each round, so the "Slow " line found belongs to this round's
        // child.
        std::remove(s.tracePath().c_str());
        RawClient slow(s.servletPort());
        slow.send(
            Map{{"sysClientId", "engine"}, {"sysMethod", "Slow"}, {"sysObject", "Account"}, {"testSleepMs", "15000"}});
        std::string line;
        ASSERT_TRUE(waitForTrace(s, "Slow ", &line));
        // The child's pid follows the five-character "Slow " prefix.
        pid_t child = std::stoi(line.substr(5));
        ASSERT_NE(child, s.daemon);
        ASSERT_EQ(kill(child, sig), 0);

        std::vector<std::string> message;
        // The killed child's connection closes with no message within 5 s. The daemon, its pid
        // file and both semaphore sets are untouched, and Ping still works.
        EXPECT_FALSE(slow.readMessage(message, 5000));
        EXPECT_TRUE(Daemon::alive(s.daemon));
        EXPECT_TRUE(Files::exists(s.pidPath()));
        EXPECT_TRUE(semaphoreSetsAre(2));
        EXPECT_EQ(call({{"sysRequest", "Ping"}})["sysPing"], "Live");
    }
}

// One way of ending the servlet, and the log line it must leave.
struct Ending {
    const char* name;
    std::function<void(ServletHarness&)> end;
    const char* logLine;
};
void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class ServletEnding : public testing::TestWithParam<Ending> {};

// Whichever way it ends, the daemon, every servlet process, the pid file and both semaphore sets
// must all be gone.
TEST_P(ServletEnding, LeavesNoPidFileNoSemaphoreAndNoProcess) {
    ServletHarness s("TestServlet");
    s.startEngine();
    s.startServlet();
    ASSERT_TRUE(s.waitDaemon()) << s.output();
    EXPECT_TRUE(semaphoreSetsAre(2));

    GetParam().end(s);

    EXPECT_TRUE(s.daemonGone());
    EXPECT_TRUE(noServletProcessLeft());
    EXPECT_FALSE(Files::exists(s.pidPath()));
    EXPECT_TRUE(semaphoreSetsAre(0));
    EXPECT_TRUE(contains(s.log(), GetParam().logLine)) << s.log();
}

// Terminate with a reply runs finish as the last traced call. Without a reply, only the
// acknowledgement comes back. A failing finish closes the connection without a reply but still
// ends everything. SIGTERM and SIGINT are logged the same way.
INSTANTIATE_TEST_SUITE_P(
    Ways, ServletEnding,
    testing::Values(
        Ending{
            "Terminate",
            [](ServletHarness& s) {
                Map reply = s.request({{"sysClientId", "engine"}, {"sysRequest", "Terminate"}, {"sysReply", "True"}});
                EXPECT_EQ(reply["sysResultStatus"], "0");
                EXPECT_EQ(s.traceLines().back(), "finish");
            },
            "Stopping Servlet TestServlet_0"},
        Ending{"TerminateWithoutReply",
               [](ServletHarness& s) {
                   Map ack = s.request({{"sysClientId", "engine"}, {"sysRequest", "Terminate"}, {"sysReply", "False"}});
                   EXPECT_EQ(ack["sysResultSting"], "OK");
               },
               "Stopping Servlet TestServlet_0"},
        Ending{"FinishFails",
               [](ServletHarness& s) {
                   EXPECT_TRUE(s.closedWithoutReply(
                       {{"sysClientId", "engine"}, {"sysRequest", "Terminate"}, {"testFail", "finish"}}));
               },
               "Servlet::finish() - asked to fail"},
        Ending{"SIGTERM", [](ServletHarness& s) { kill(s.daemon, SIGTERM); }, "childSigTerm >>"},
        Ending{"SIGINT", [](ServletHarness& s) { kill(s.daemon, SIGINT); }, "childSigTerm >>"}),
    [](const auto& info) { return std::string(info.param.name); });

// One start-up failure: the environment changes, the registration reply overrides, and the
// expected message.
struct StartFailure {
    const char* name;
    Daemon::Env env;                 // replaced in the servlet's environment
    std::vector<std::string> unset;  // removed from it
    ServletHarness::Map registrationReply;
    std::string message;  // follows the program's name on standard error
};
void PrintTo(const StartFailure& f, std::ostream* os) { *os << f.name; }

class ServletStartFailure : public testing::TestWithParam<StartFailure> {};

// For every cause, the launcher exits with status 0, prints its binary path followed by the
// message, and leaves the work directory empty, no semaphore sets and no servlet process.
TEST_P(ServletStartFailure, EndsWithStatusZeroAndLeavesNothing) {
    const StartFailure& f = GetParam();
    ServletHarness s("TestServlet");
    ServletHarness::Map reply = s.registrationReply();
    for (const auto& [k, v] : f.registrationReply) reply[k] = v;
    s.startEngine(reply);
    s.startServlet({}, f.env, f.unset);

    int status = s.waitLauncher();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(contains(s.output(), Daemon::binPath("TestServlet") + f.message)) << s.output();
    EXPECT_EQ(Files::list(s.tree.work()), std::vector<std::string>{});
    EXPECT_TRUE(semaphoreSetsAre(0));
    EXPECT_TRUE(noServletProcessLeft());
}

// An empty value, a non-numeric value and one too large for the port all give this same message.
const std::string badSocket = "ERR: environment variable D_EROR_ENGINESOCKET incorrectly set!";

// Missing variables and bad socket values fail before registration. The last two causes fail on
// the engine's reply, which is merged over the normal one.
INSTANTIATE_TEST_SUITE_P(
    Causes, ServletStartFailure,
    testing::Values(
        StartFailure{"noTmp", {}, {"D_EROR_TMP"}, {}, " ERR: D_EROR_TMP is not set!"},
        StartFailure{"noTid", {}, {"D_EROR_TID"}, {}, " ERR: D_EROR_TID is not set!"},
        StartFailure{"noLogs", {}, {"D_EROR_LOGS"}, {}, " ERR: D_EROR_LOGS is not set!"},
        StartFailure{"noPath", {}, {"D_EROR_PATH"}, {}, " ERR: D_EROR_PATH is not set!"},
        StartFailure{"noConfigDir", {}, {"D_EROR_CONFIGDIR"}, {}, " ERR: D_EROR_CONFIGDIR is not set!"},
        StartFailure{
            "noEngineHost", {}, {"D_EROR_ENGINEHOSTNAME"}, {}, " ERR: D_EROR_ENGINEHOSTNAME env variable not set"},
        StartFailure{
            "noEngineSocket", {}, {"D_EROR_ENGINESOCKET"}, {}, " ERR: D_EROR_ENGINESOCKET env variable not set"},
        StartFailure{"emptySocket", {{"D_EROR_ENGINESOCKET", ""}}, {}, {}, badSocket},
        StartFailure{"socketNotANumber", {{"D_EROR_ENGINESOCKET", "x1"}}, {}, {}, badSocket},
        StartFailure{"socketOutOfRange", {{"D_EROR_ENGINESOCKET", "99999999999999999999"}}, {}, {}, badSocket},
        StartFailure{"registrationRefused",
                     {},
                     {},
                     {{"sysResultStatus", "-1"}, {"sysResultString", "ERR: no more allowed"}},
                     "ERR: Register() - Registering connector with Engine!"},
        StartFailure{"unsafeInstanceName",
                     {},
                     {},
                     {{"sysAssignedName", "../escape"}},
                     "ERR: Register() - Engine assigned an instance name that is not a safe file name: >../escape<"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServletDaemon, APortItCannotOpenEndsTheDaemonAndLeavesNothing) {
    ServletHarness s("TestServlet");
    // Another listener already holds the servlet's port, so the daemon's bind fails after the
    // launcher has gone.
    RawListener squatter(s.servletPort());
    s.startEngine();
    s.startServlet();
    int status = s.waitLauncher();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_TRUE(noServletProcessLeft());
    // The daemon ends on its own after the launcher, so the test waits for the pid file to
    // disappear.
    EXPECT_TRUE(Daemon::waitForFileGone(s.pidPath()));
    EXPECT_TRUE(semaphoreSetsAre(0));
    EXPECT_TRUE(contains(s.log(), "ERR: SocketObj() - SocketObj::SocketObj() - bind() failed")) << s.log();
}

TEST(ServletDaemon, WithoutItsLogFileTheDaemonRunsAndWritesToTheNullDevice) {
    // The third argument keeps the log file from being created in advance.
    ServletHarness s("TestServlet", "", false);
    s.startEngine();
    s.startServlet();
    ASSERT_TRUE(s.waitDaemon()) << s.output();
    EXPECT_EQ(s.request({{"sysClientId", "pinger"}, {"sysRequest", "Ping"}})["sysPing"], "Live");
    std::string out = s.output();
    // The note goes to the program's output. After it, the daemon's messages go to the null
    // device, so "Waiting for a request!" appears nowhere.
    EXPECT_TRUE(contains(out, "**NOTE**\nLog file for servlet " + s.logPath()));
    EXPECT_TRUE(contains(out, "All errors will be redirected to null device"));
    EXPECT_FALSE(contains(out, "Waiting for a request!"));
    EXPECT_FALSE(Files::exists(s.logPath()));
    EXPECT_EQ(s.terminate()["sysResultStatus"], "0");
    EXPECT_TRUE(semaphoreSetsAre(0));
}

TEST(ServletDaemon, AServletWhoseInitFailsAtStartUpStillTakesCalls) {
    ServletHarness s("TestServlet");
    std::map<std::string, ServletParamInfo> stored;
    stored["Mode"].set = true;
    // This stored value makes the test servlet's init fail during start-up.
    stored["Mode"].value = "broken";
    {
        PersistStream out(s.cfgPath(), std::ios::out);
        out << stored;
        out.close();
    }
    s.startEngine();
    s.startServlet();
    ASSERT_TRUE(s.waitDaemon()) << s.output();
    // The init failure is only printed. The daemon still serves, keeps the stored value and
    // reports Running.
    EXPECT_TRUE(contains(s.output(), "ERR: Servlet::init() - Servlet::init() - Mode is broken"));
    Map values = s.request({{"sysClientId", "console"}, {"sysRequest", "Get Config Values"}});
    EXPECT_EQ(values["sysConfigParamValue0"], "broken");
    EXPECT_EQ(values["sysRunStatus"], "Running");
    EXPECT_EQ(s.terminate()["sysResultStatus"], "0");
}

}  // namespace
