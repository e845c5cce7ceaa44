// The database connector's start, registration and daemon commands, with
// a scripted peer in the engine's place.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>

#include "ConnectorProcess.h"
#include "EngineProcess.h"
#include "Eventually.h"
#include "FakePeer.h"
#include "PersistStream.h"
#include "PortBlock.h"

namespace {

using Map = std::map<std::string, std::string>;

// Always true when the test shares its IPC namespace (the count would
// mean nothing).
bool semaphoreSetsAre(int n) {
    // A negative count means the set count cannot be known, and it is taken as a match.
    int sets = EngineProcess::semaphoreSets();
    return sets < 0 || sets == n;
}

// Polls until the count matches, because sets are removed as processes exit rather than at once.
bool waitSemaphoreSets(int n) {
    return eventually([n] { return semaphoreSetsAre(n); }, 10000);
}

// The first case unsets all three variables but expects only ORACLE_SID in the message, so
// ORACLE_SID is checked first and the launcher stops at the first variable it finds missing.
TEST(OciConnectorStart, AMissingVariableIsNamedAndEndsTheLauncherWithStatusOne) {
    TempTree tree;
    Daemon::Env full = tree.env(1);
    full["ORACLE_SID"] = "qvdb";
    struct Case {
        std::vector<std::string> unset;
        std::string message;
    } cases[] = {
        {{"ORACLE_SID", "D_EROR_ENGINEHOSTNAME", "D_EROR_ENGINESOCKET"}, " ERR: ORACLE_SID env variable not set\n"},
        {{"D_EROR_ENGINEHOSTNAME"}, " ERR: D_EROR_ENGINEHOSTNAME env variable not set\n"},
        {{"D_EROR_ENGINESOCKET"}, " ERR: D_EROR_ENGINESOCKET env variable not set\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Daemon::Env env = full;
        for (const auto& name : c.unset) env.erase(name);
        Daemon::Result r = Daemon::run(Daemon::binPath("OciConnector"), {}, env, tree.work());
        EXPECT_EQ(r.exitCode, 1);
        // The whole standard error is compared, including the leading space and the trailing line
        // break.
        EXPECT_EQ(r.err, c.message);
        // A failed start leaves no semaphore set behind.
        EXPECT_TRUE(semaphoreSetsAre(0));
    }
}

class OciConnectorDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = ConnectorProcess::unavailable("sqlite");
        if (!why.empty()) GTEST_SKIP() << why;
        // The connector looks for the engine at ports.base(), which is where engineAnswers puts
        // the scripted peer.
        connector = std::make_unique<ConnectorProcess>(tree, tree.env(ports.base()));
    }

    // Terminates the connector only if its daemon is still running, since some tests have already
    // ended it.
    void TearDown() override {
        if (connector && connector->daemonPid() > 0 && Daemon::alive(connector->daemonPid())) connector->terminate();
    }

    // A stand-in engine that answers registration with `reply`, and every
    // later connection (the poller's transaction requests) with `later`.
    void engineAnswers(const Map& reply, const PeerAnswer& later = FakePeer::reply()) {
        // Without this reset, the new peer would be constructed and try to bind the port while the
        // old peer still held it, because the assignment destroys the old one only afterwards.
        engine.reset();  // frees the port first
        // The first connection, which is registration, gets reply; every later connection gets
        // later.
        engine = std::make_unique<FakePeer>(ports.base(), std::vector<FakePeer::Conn>{FakePeer::reply(reply)},
                                            FakePeer::Conn(later));
    }

    // A successful registration reply that assigns the name OciConnector_0 and the second port of
    // the block.
    Map registered() const {
        return {{"sysResultString", "OK"},
                {"sysAssignedName", "OciConnector_0"},
                {"sysAssignedPort", std::to_string(ports.port(1))}};
    }

    void startRegistered(const PeerAnswer& later = FakePeer::reply()) {
        engineAnswers(registered(), later);
        ASSERT_NO_FATAL_FAILURE(connector->start());
    }

    // The transaction requests the stand-in engine received.
    std::vector<Map> transactions() const {
        // Registration and command traffic carry no sysTransName, so only poller transactions are
        // kept.
        std::vector<Map> out;
        for (const Map& m : engine->maps())
            if (m.count("sysTransName")) out.push_back(m);
        return out;
    }

    bool waitForTransactions(size_t n, int timeoutMs = 15000) const {
        return eventually([&] { return transactions().size() >= n; }, timeoutMs);
    }

    TempTree tree;
    PortBlock ports;
    std::unique_ptr<FakePeer> engine;
    std::unique_ptr<ConnectorProcess> connector;
};

TEST_F(OciConnectorDaemon, RegistersAsAConnectorWithoutARequestedName) {
    ASSERT_NO_FATAL_FAILURE(startRegistered());
    // The first map the peer receives is the registration request.
    ASSERT_TRUE(engine->waitForMaps(1));
    Map request = engine->maps()[0];
    EXPECT_EQ(request["sysRequest"], "Register Servlet");
    EXPECT_EQ(request["sysServletType"], "1");
    EXPECT_EQ(request["sysServletTypeName"], "OciConnector");
    EXPECT_EQ(request["sysServletHostName"], "127.0.0.1");
    EXPECT_EQ(request.count("sysRequestedName"), 0u);
    // The daemon listens on the port the engine assigned, not on one of its own choosing.
    EXPECT_EQ(connector->port(), ports.port(1));
    EXPECT_TRUE(semaphoreSetsAre(1));  // the poller flag's
}

// The cases share one fixture, so each one checks that the refused start cleaned up before the
// next one launches.
TEST_F(OciConnectorDaemon, ARefusedRegistrationLeavesNoPidFileAndNoSemaphore) {
    struct Case {
        const char* what;
        Map reply;
        std::string message;
    } cases[] = {
        {"noName",
         {{"sysResultString", "OK"}, {"sysAssignedPort", std::to_string(ports.port(1))}},
         "ERR: Register::Register() - TheRegister() - Engine did not assign a name cannot save configuration!"},
        {"pathAsName",
         {{"sysResultString", "OK"}, {"sysAssignedPort", "1"}, {"sysAssignedName", "../../x"}},
         "not a safe file name"},
        {"refused", {{"sysResultString", "ERR: no"}}, "TheRegister() - Registering connector with Engine!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engineAnswers(c.reply);
        // launch returns 0 even though registration fails; the failure shows only in the output.
        EXPECT_EQ(connector->launch(), 0);
        EXPECT_TRUE(connector->waitForOut("ERR: Failed registering servlet with Engine!")) << connector->out();
        EXPECT_NE(connector->out().find(c.message), std::string::npos) << connector->out();
        EXPECT_TRUE(waitSemaphoreSets(0));
        // The start lock's file goes as the set-up process ends.
        EXPECT_TRUE(eventually([&] { return Files::list(tree.work()).empty(); }, 10000));
        // The output file is cleared so the next case cannot match the previous case's messages.
        Files::write(connector->outPath(), "");
    }
}

TEST_F(OciConnectorDaemon, WaitsForTheEngine) {
    // The connector is launched before any peer listens; it reports "No Engine found" and keeps
    // trying until engineAnswers opens the port.
    ASSERT_EQ(connector->launch(), 0);
    ASSERT_TRUE(connector->waitForOut("No Engine found"));
    engineAnswers(registered());
    ASSERT_TRUE(connector->waitForOut("Waiting for a connection")) << connector->out();
    EXPECT_NE(connector->out().find("Registered Servlet with Engine OK"), std::string::npos);
    EXPECT_TRUE(Daemon::waitForFile(connector->pidPath()));
}

// The cases run in order on one daemon: "unchanged" repeats the value that "changed" set, so no
// sysRefresh is expected.
TEST_F(OciConnectorDaemon, SetParamAnswersAndStoresTheParameters) {
    ASSERT_NO_FATAL_FAILURE(startRegistered());
    struct Case {
        const char* what;
        Map request;
        Map expected;  // "" for a key that must be absent
    } cases[] = {
        {"changed",
         {{"sysParamName", "Polling interval"}, {"sysParamValue", "5"}},
         {{"sysResultStatus", "0"}, {"sysRefresh", "True"}, {"sysOpResult", ""}}},
        {"unchanged",
         {{"sysParamName", "Polling interval"}, {"sysParamValue", "5"}},
         {{"sysResultStatus", "0"}, {"sysRefresh", ""}}},
        {"undeclared",
         {{"sysParamName", "Colour"}, {"sysParamValue", "red"}},
         {{"sysResultStatus", "-1"},
          {"sysResultString", "ERR: sysRequest() - sysRequest() - Colour is not a configurable parameter"}}},
        {"noName",
         {{"sysParamValue", "x"}},
         {{"sysResultStatus", "-1"},
          {"sysResultString", "ERR: sysRequest() - sysRequest() - No sysParamName found in request"}}},
        {"noValue",
         {{"sysParamName", "Login"}},
         {{"sysResultStatus", "-1"},
          {"sysResultString", "ERR: sysRequest() - sysRequest() - No sysParamValue found in request"}}},
        {"lookedUpSecret",
         {{"sysParamName", "Connection String"}, {"sysParamValue", "password=hidden"}},
         {{"sysResultStatus", "0"}, {"sysRefresh", "True"}}},
        {"wrongPassword",
         {{"sysParamName", "Password"}, {"sysParamValue", "wrong"}},
         {{"sysResultStatus", "-1"}, {"sysOpResult", "ERR: Cannot open data base - invalid username or password"}}},
    };
    // Login is set first so that the Password case actually reaches the database and is refused.
    ASSERT_EQ(connector->setParam("Login", "qv")["sysResultStatus"], "0");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Map request = c.request;
        request["sysRequest"] = "Set Param";
        Map r = connector->call(request);
        for (const auto& [key, value] : c.expected) {
            // For sysOpResult an empty expectation is checked with operator[], which treats an
            // absent key and an empty value alike.
            if (value.empty() && key != "sysOpResult")
                EXPECT_EQ(r.count(key), 0u) << key;
            else
                EXPECT_EQ(r[key], value) << key;
        }
    }
    // Stored whole, for the owner alone, the secret included.
    EXPECT_EQ(Files::mode(connector->cfgPath()) & 0777, 0600);
    // Reads the stored parameter file back to check what the daemon persisted.
    std::map<std::string, ServletParamInfo> stored;
    PersistStream in(connector->cfgPath(), std::ios::in);
    in >> stored;
    EXPECT_EQ(stored["Polling interval"].value, "5");
    EXPECT_TRUE(stored["Polling interval"].set);
    // The refused password is still stored.
    EXPECT_EQ(stored["Password"].value, "wrong");
    EXPECT_EQ(stored["Connection String"].value, "password=hidden");
    // The two secret values must never appear in the daemon's output.
    EXPECT_EQ(connector->out().find("wrong"), std::string::npos) << "a secret reached the log";
    EXPECT_EQ(connector->out().find("hidden"), std::string::npos) << "a secret reached the log";
}

// The cases run in order: "unchanged" repeats "secret" after it has opened the database, and
// "whileHalted" halts the connector first, which makes the Set Param answer -1.
TEST_F(OciConnectorDaemon, SetParamOfAPasswordCarriesItInNoReply) {
    ASSERT_NO_FATAL_FAILURE(startRegistered());
    ASSERT_EQ(connector->setParam("Login", "qv")["sysResultStatus"], "0");
    struct Case {
        const char* what;
        const char* runState;
        std::string password;
        std::string status;
    } cases[] = {
        {"refusedByTheDatabase", "Run", "wrong-pw", "-1"},
        {"opensTheDatabase", "Run", "secret", "0"},
        {"unchanged", "Run", "secret", "0"},
        {"whileHalted", "Halt", "halted-pw", "-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(connector->call({{"sysRequest", "Set Run State"}, {"sysState", c.runState}})["sysResultStatus"], "0");
        Map r = connector->setParam("Password", c.password);
        EXPECT_EQ(r["sysResultStatus"], c.status) << r["sysResultString"];
        // The reply keeps the sysParamValue key but empties its value.
        ASSERT_EQ(r.count("sysParamValue"), 1u);
        EXPECT_EQ(r["sysParamValue"], "");
        for (const auto& [key, value] : r) EXPECT_EQ(value.find(c.password), std::string::npos) << key;
    }
    // After the connector resumes, neither the config values nor the log may contain any of the
    // four passwords.
    ASSERT_EQ(connector->call({{"sysRequest", "Set Run State"}, {"sysState", "Run"}})["sysResultStatus"], "0");
    Map values = connector->call({{"sysRequest", "Get Config Values"}});
    for (const Case& c : cases) {
        for (const auto& [key, value] : values) EXPECT_EQ(value.find(c.password), std::string::npos) << key;
        EXPECT_EQ(connector->out().find(c.password), std::string::npos) << "a secret reached the log";
    }
}

TEST_F(OciConnectorDaemon, WithoutAConfigDirectoryNoParameterFileIsWritten) {
    // Removed before start, so the daemon runs without a config directory.
    connector->env.erase("D_EROR_CONFIGDIR");
    ASSERT_NO_FATAL_FAILURE(startRegistered());
    EXPECT_EQ(connector->setParam("Polling model", "M")["sysResultStatus"], "0");
    EXPECT_TRUE(Files::list(tree.config()).empty());
    // Only the pid file is written; no parameter file appears anywhere.
    EXPECT_TRUE(Files::list(tree.work()) == std::vector<std::string>{"OciConnector_0.pid"});
}

// Each case opens a fresh connection; an empty map from readMap means the daemon closed it without
// answering.
TEST_F(OciConnectorDaemon, FailedGetAndSetAnswerMinusOneOtherFailuresStaySilent) {
    ASSERT_NO_FATAL_FAILURE(startRegistered());
    struct Case {
        Map request;
        std::string failure;  // empty: closed without a reply
    } cases[] = {
        // Without a database there are no objects.
        {{{"sysClientId", "t"}, {"sysMethod", "Get"}, {"sysObject", "ITEMS"}},
         "executeMethod() - unknown object requested: ITEMS"},
        {{{"sysClientId", "t"}, {"sysMethod", "Set"}}, "executeMethod() - Missing sysObject in input data"},
        // The brackets' silence is their success at the engine.
        {{{"sysClientId", "t"}, {"sysMethod", "BeginTransaction"}, {"sysObject", "ITEMS"}}, ""},
        {{{"sysClientId", "t"}, {"sysMethod", "CommitTransaction"}}, ""},
        {{{"sysClientId", "t"}, {"sysRequest", "Ping"}}, ""},
        {{{"sysRequest", "Get Servlet Spec"}, {"sysReply", "True"}}, ""},  // no sysClientId
        {{{"sysClientId", "t"}}, ""},
    };
    for (const Case& c : cases) {
        // The trace shows the request's first key in std::map order, so most cases are labelled
        // sysClientId=t.
        SCOPED_TRACE(c.request.begin()->first + "=" + c.request.begin()->second);
        RawClient client(connector->port());
        client.send(c.request);
        Map r = client.readMap();
        if (c.failure.empty()) {
            EXPECT_TRUE(r.empty());
        } else {
            EXPECT_EQ(r["sysResultStatus"], "-1");
            EXPECT_EQ(r["sysResultString"], c.failure);
        }
    }
}

TEST_F(OciConnectorDaemon, HaltedItRefusesRequestsButServesItsCommands) {
    ASSERT_NO_FATAL_FAILURE(startRegistered());
    // "Halt", a lowercase "run" and an empty state all halt the connector; "Run" later resumes it.
    const char* halting[] = {"Halt", "run", ""};
    for (const char* state : halting) {
        SCOPED_TRACE(state);
        EXPECT_EQ(connector->call({{"sysRequest", "Set Run State"}, {"sysState", state}})["sysResultStatus"], "0");
        Map r = connector->call({{"sysRequest", "Get Config Values"}});
        EXPECT_EQ(r["sysResultStatus"], "-1");
        EXPECT_EQ(r["sysResultString"], "ERR: Connector not accepting requests. Connector is halted");
        // Parameter commands are still served while the connector is halted.
        EXPECT_EQ(connector->setParam("Polling model", state)["sysResultStatus"], "0");
    }
    // A Set Run State request with no sysState is refused with this message.
    Map r = connector->call({{"sysRequest", "Set Run State"}});
    EXPECT_EQ(r["sysResultString"],
              "ERR: sysRequest() - sysRequest() - No sysState found in data for command Set Run State");
    EXPECT_EQ(connector->call({{"sysRequest", "Set Run State"}, {"sysState", "Run"}})["sysResultStatus"], "0");
    r = connector->call({{"sysRequest", "Get Config Values"}});
    EXPECT_EQ(r["sysConfigParamName1"], "Database SID");
    EXPECT_EQ(r["sysConfigParamValue1"], "qvdb");  // taken from ORACLE_SID
}

// The note of its name, in place of the pid file, is what a start here
// takes the instance back by.
TEST_F(OciConnectorDaemon, TerminateAnswersAndLeavesOnlyTheNoteOfItsName) {
    ASSERT_NO_FATAL_FAILURE(startRegistered());
    pid_t daemon = connector->daemonPid();
    Map r = connector->call({{"sysRequest", "Terminate"}});
    EXPECT_EQ(r["sysResultStatus"], "0");
    EXPECT_TRUE(Daemon::waitGone(daemon));
    EXPECT_FALSE(Files::exists(connector->pidPath()));
    // The note holds the instance name and the daemon's pid, one per line.
    EXPECT_EQ(Files::read(tree.work() + "/OciConnector_0.stopped"), "OciConnector_0\n" + std::to_string(daemon) + "\n");
    EXPECT_TRUE(semaphoreSetsAre(0));
    EXPECT_NE(connector->out().find("FINISHED"), std::string::npos);
}

TEST_F(OciConnectorDaemon, APollTableThatCannotBeCapturedSafelyIsRefusedAtStart) {
    std::string columns;
    // Builds "C1 integer, C2 integer, ... C13 integer", one column over the limit of 12.
    for (int i = 1; i <= 13; ++i) columns += (i > 1 ? ", C" : "C") + std::to_string(i) + " integer";
    ASSERT_NO_FATAL_FAILURE(startRegistered());
    ASSERT_EQ(connector->setParam("Login", "qv")["sysResultStatus"], "0");
    ASSERT_EQ(connector->setParam("Password", "secret")["sysResultStatus"], "0");
    ASSERT_EQ(connector->setParam("Polling interval", "1")["sysResultStatus"], "0");
    ASSERT_EQ(connector->setParam("Polling model", "M")["sysResultStatus"], "0");
    struct Case {
        const char* table;
        std::string create;
        std::string failure;
    } cases[] = {
        // More columns than a request can carry.
        {"WIDE", "create table WIDE (" + columns + ")", "WIDE has 13 columns, a polled table may have at most 12"},
        // Names reach DDL only as plain identifiers.
        {"ODD NAME", "create table \"ODD NAME\" (A integer)", "not a plain identifier: >ODD NAME<"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        connector->sql(c.create);
        // Clearing the poll table first lets each case set it again as a change.
        ASSERT_EQ(connector->setParam("Poll table", "")["sysResultStatus"], "0");
        // A new connection string reopens the database and describes anew.
        ASSERT_EQ(connector->setParam("Connection String", c.table)["sysResultStatus"], "0") << connector->out();
        Map r = connector->setParam("Poll table", c.table);
        EXPECT_EQ(r["sysResultStatus"], "-1");
        EXPECT_NE(r["sysResultString"].find(c.failure), std::string::npos) << r["sysResultString"];
    }
    // Neither refused table gets any qv_ capture object.
    EXPECT_FALSE(connector->hasObject("qv_"));
    EXPECT_EQ(connector->lastPoller(), -1);
}

TEST_F(OciConnectorDaemon, AnUnansweredRowIsKeptAcrossARestartAndAFailedOneIsNotResent) {
    // The engine reads each transaction request and closes unanswered.
    ASSERT_NO_FATAL_FAILURE(startRegistered(FakePeer::close()));
    // pollItems sets up polling with the model M.
    ASSERT_NO_FATAL_FAILURE(connector->pollItems("M"));
    connector->sql("insert into ITEMS values (5, 'kept', 1)");
    ASSERT_TRUE(connector->waitForOut("Request not delivered, 1 rows kept")) << connector->out();
    // At least two transaction requests mean the kept row was sent again on a later cycle.
    ASSERT_TRUE(waitForTransactions(2)) << "an undelivered row is sent again";
    EXPECT_EQ(connector->terminate()["sysResultStatus"], "0");
    // Terminate leaves the capture trigger and the shadow row in place, so the row survives the
    // restart.
    EXPECT_TRUE(connector->hasObject("qv_ITEMS_trig"));
    EXPECT_EQ(connector->sql("select NAME from qv_ITEMS_shd"), "kept\n");

    // Restarted with its stored parameters, it polls at once and uses the
    // kept shadow table; the engine now fails the transaction, keeping it
    // under its id.
    engineAnswers(
        registered(),
        FakePeer::reply({{"sysResultStatus", "-1"}, {"sysResultString", "failed"}, {"sysTransId", "1000001-77"}}));
    // The new peer answers every transaction with -1 and an id.
    ASSERT_NO_FATAL_FAILURE(connector->start());
    ASSERT_TRUE(waitForTransactions(1)) << connector->out();
    Map sent = transactions()[0];
    // Row values travel under keys of the form instance.table.column.
    EXPECT_EQ(sent["OciConnector_0.ITEMS.NAME"], "kept");
    EXPECT_EQ(sent["sysTransName"], "M");
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));  // two more cycles
    // Only the first failed send happened; the row is not offered again.
    EXPECT_EQ(transactions().size(), 1u) << "a failed transaction is the engine's to keep";
    // The shadow table is emptied even though the engine failed the transaction.
    EXPECT_EQ(connector->sql("select count(*) from qv_ITEMS_shd"), "0\n");
}

// Capture ends only when the poller is pointed at another table: the old
// table's trigger and its emptied shadow table go, the new table's come.
TEST_F(OciConnectorDaemon, PointingThePollerAtAnotherTableRemovesTheOldCapture) {
    // OTHER exists before the start, so the poller can be pointed at it later.
    connector->sql("create table OTHER (K integer)");
    ASSERT_NO_FATAL_FAILURE(startRegistered());
    ASSERT_NO_FATAL_FAILURE(connector->pollItems("M"));
    ASSERT_TRUE(connector->hasObject("qv_ITEMS_trig"));
    ASSERT_EQ(connector->setParam("Poll table", "OTHER")["sysOpResult"], " Polling table OTHER") << connector->out();
    // The prefix matches both the trigger and the shadow table of ITEMS, so neither may remain.
    EXPECT_FALSE(connector->hasObject("qv_ITEMS_"));
    EXPECT_TRUE(connector->hasObject("qv_OTHER_trig"));
    EXPECT_NE(connector->out().find("Capture of ITEMS removed"), std::string::npos) << connector->out();
}

TEST_F(OciConnectorDaemon, APollerThatDoesNotStopIsKilledAfterTheBound) {
    ASSERT_NO_FATAL_FAILURE(startRegistered());
    ASSERT_NO_FATAL_FAILURE(connector->pollItems("M"));
    pid_t poller = connector->pollerPid();
    ASSERT_GT(poller, 0);
    // A stopped process cannot act on SIGTERM, like one stuck in a statement.
    ASSERT_EQ(kill(poller, SIGSTOP), 0);
    // The stop takes effect once the poller runs; a Terminate before then
    // would find it still able to stop on its own.
    ASSERT_TRUE(eventually([&] { return ProcTable::entry(poller).state == 'T'; }, 10000));
    // Answered at once; the daemon serves on until the bound, then kills.
    const pid_t daemon = connector->daemonPid();
    auto begin = std::chrono::steady_clock::now();
    // The reply can take up to 30000 for this call, while the daemon exits later, once the bound
    // has passed.
    Map r = connector->call({{"sysRequest", "Terminate"}}, 30000);
    EXPECT_EQ(r["sysResultStatus"], "0");
    EXPECT_TRUE(Daemon::waitGone(daemon, 20000));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    // Between 9 and 15 seconds, so the daemon waited for the bound before killing the poller and
    // did not kill it at once.
    EXPECT_GE(took.count(), 9000) << connector->out();
    EXPECT_LT(took.count(), 15000);
    EXPECT_TRUE(Daemon::waitGone(poller));
    EXPECT_FALSE(Files::exists(connector->pidPath()));
    EXPECT_TRUE(waitSemaphoreSets(0));
    // The kill leaves ITEMS' capture trigger in place.
    EXPECT_TRUE(connector->hasObject("qv_ITEMS_trig"));
}

}  // namespace
