// The database connector with the real engine and an SQLite database:
// tables as objects, configured SQL behind Get, and the table poller that
// turns every inserted or updated row into one transaction, without losing
// a row when the engine is down or cannot save its records, the connector
// is halted, or the connector is stopped while a polled transaction calls
// it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <set>
#include <thread>

#include "ConnectorProcess.h"
#include "ConnectorWithEngine.h"
#include "EngineProcess.h"
#include "Eventually.h"
#include "FakePeer.h"
#include "Forked.h"
#include "IpcGuard.h"
#include "PgCluster.h"
#include "PersistStream.h"
#include "SmallTmpfs.h"
#include "RawListener.h"
#include "Sanitizers.h"

namespace {

using Map = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

const char* const kFetchSpec = "Fetch:\n{\n  run_method 127.0.0.1:OciConnector_0.ITEMS.Get\n}\n";

// Another program under a pid that a pid file still holds, as when the
// kernel has given a crashed daemon's pid to someone else; ended with the
// object.
struct PidSquatter {
    void takeOver(const std::string& pidFile) {
        pid = Daemon::start("/bin/sleep", {"600"}, {}, "/", "/dev/null");
        Files::write(pidFile, std::to_string(pid) + "\n");
    }
    ~PidSquatter() {
        if (pid > 0) Daemon::stop(pid, SIGKILL);
    }
    pid_t pid = -1;
};

TEST_P(OciConnectorWithEngine, TablesBecomeObjectsAndGetRunsTheConfiguredQuery) {
    connector->sql("insert into ITEMS values (1, 'apple', 0.5); insert into ITEMS values (2, 'pear', 1.25)");
    ASSERT_NO_FATAL_FAILURE(startBoth(kFetchSpec));

    // Without a password nothing is opened and nothing is described.
    Map r = connector->setParam("Login", "qv");
    EXPECT_EQ(r["sysResultStatus"], "0");
    EXPECT_EQ(r["sysOpResult"], "");
    r = connector->setParam("Password", "secret");
    EXPECT_EQ(r["sysResultStatus"], "0") << r["sysResultString"];
    EXPECT_EQ(r["sysRefresh"], "True");
    EXPECT_EQ(r["sysOpResult"], "Connected to database OK ");

    Map spec = connector->call({{"sysRequest", "Get Servlet Spec"}, {"sysConnectorName", "OciConnector_0"}});
    EXPECT_EQ(spec["Field0"], "OciConnector_0.ITEMS.ID");
    EXPECT_EQ(spec["Field1"], "OciConnector_0.ITEMS.NAME");
    EXPECT_EQ(spec["Field2"], "OciConnector_0.ITEMS.PRICE");
    EXPECT_EQ(spec["Method0"], "OciConnector_0.ITEMS.Get");
    EXPECT_EQ(spec["Method1"], "OciConnector_0.ITEMS.Set");
    EXPECT_EQ(spec["sysParam5Opt0"], "ITEMS");
    EXPECT_EQ(spec["sysHostName"], "127.0.0.1");

    // A new statement is taken over without reconnecting.
    r = connector->setParam("Get sql statement", "select ID, NAME from ITEMS order by ID");
    EXPECT_EQ(r["sysOpResult"], "");
    Map reply =
        engine.call({{"sysClientId", "test"}, {"sysTransName", "Fetch"}, {"sysReply", "True"}, {"sysIndex", "True"}});
    EXPECT_EQ(reply["sysResultStatus"], "0") << reply["sysResultString"];
    EXPECT_EQ(reply["ID0"], "1");
    EXPECT_EQ(reply["NAME0"], "apple");
    EXPECT_EQ(reply["ID1"], "2");
    EXPECT_EQ(reply["NAME1"], "pear");

    // A failing statement answers "-1", so the transaction does not take
    // the unchanged map for a served Get.
    connector->setParam("Get sql statement", "select NOTHING from NOWHERE");
    reply = engine.call({{"sysClientId", "test"}, {"sysTransName", "Fetch"}, {"sysReply", "True"}});
    EXPECT_EQ(reply["sysResultStatus"], "-1");
    EXPECT_NE(reply["sysResultString"].find("Hitting fatal error"), std::string::npos) << reply["sysResultString"];
    EXPECT_TRUE(firstPhases().size() == 1) << "only the first Fetch completed";

    // The password reached neither the log nor the configuration answer.
    Map values = connector->call({{"sysRequest", "Get Config Values"}});
    for (const auto& [key, value] : values) EXPECT_EQ(value.find("secret"), std::string::npos) << key;
    EXPECT_EQ(connector->out().find("secret"), std::string::npos);
}

TEST_P(OciConnectorWithEngine, EveryCapturedRowStartsOneTransactionInOrder) {
    ASSERT_NO_FATAL_FAILURE(startBoth(kPolledSpec));
    ASSERT_NO_FATAL_FAILURE(connector->pollItems("Polled"));
    EXPECT_TRUE(connector->hasObject("qv_ITEMS_trig"));

    // One client, one cycle: a NULL in the first field (ID) does not end
    // the rows of that cycle.
    connector->sql(
        "insert into ITEMS values (1, 'apple', 0.5); insert into ITEMS values (NULL, 'nameless', 2);"
        "insert into ITEMS values (3, 'plum', 1.25); update ITEMS set NAME = 'green apple' where ID = 1");
    ASSERT_TRUE(waitForPhases(4)) << connector->out();
    std::vector<Map> phases = firstPhases();
    const std::vector<Map> expected{
        {{"ID", "1"}, {"NAME", "apple"}, {"PRICE", "0.500000"}},
        {{"ID", ""}, {"NAME", "nameless"}, {"PRICE", "2.000000"}},
        {{"ID", "3"}, {"NAME", "plum"}, {"PRICE", "1.250000"}},
        {{"ID", "1"}, {"NAME", "green apple"}, {"PRICE", "0.500000"}},
    };
    ASSERT_EQ(phases.size(), expected.size());
    for (size_t i = 0; i < phases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rowOf(phases[i]), expected[i]);
        EXPECT_EQ(phases[i]["sysTransName"], "Polled");
        EXPECT_EQ(phases[i]["sysClientId"], "OciConnector_0");
    }

    // The stop keeps the capture: rows written until the next start wait.
    EXPECT_EQ(connector->terminate()["sysResultStatus"], "0");
    EXPECT_FALSE(Files::exists(connector->pidPath()));
    EXPECT_TRUE(Daemon::waitGone(connector->pollerPid()));
    EXPECT_TRUE(connector->hasObject("qv_ITEMS_trig"));
    EXPECT_EQ(shadowCount(), "0\n");
}

TEST_P(OciConnectorWithEngine, RowsWaitWhileHaltedAndGoAfterRun) {
    ASSERT_NO_FATAL_FAILURE(startBoth(kPolledSpec));
    ASSERT_NO_FATAL_FAILURE(connector->pollItems("Polled"));
    EXPECT_EQ(connector->call({{"sysRequest", "Set Run State"}, {"sysState", "Halt"}})["sysResultStatus"], "0");
    Map refused = connector->call({{"sysMethod", "Get"}, {"sysObject", "ITEMS"}});
    EXPECT_EQ(refused["sysResultStatus"], "-1");
    EXPECT_EQ(refused["sysResultString"], "ERR: Connector not accepting requests. Connector is halted");

    connector->sql("insert into ITEMS values (7, 'waiting', 1)");
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));  // two polling cycles
    EXPECT_EQ(firstPhases().size(), 0u);
    EXPECT_EQ(shadowCount(), "1\n");

    EXPECT_EQ(connector->call({{"sysRequest", "Set Run State"}, {"sysState", "Run"}})["sysResultStatus"], "0");
    ASSERT_TRUE(waitForPhases(1)) << connector->out();
    EXPECT_EQ(rowOf(firstPhases()[0])["NAME"], "waiting");
}

TEST_P(OciConnectorWithEngine, RowsCapturedWhileTheEngineIsDownAreDeliveredWhenItComes) {
    // A stand-in engine takes the registration, then goes away.
    auto standIn = std::make_unique<FakePeer>(
        engine.port(),
        std::vector<FakePeer::Conn>{FakePeer::reply({{"sysResultString", "OK"},
                                                     {"sysAssignedName", "OciConnector_0"},
                                                     {"sysAssignedPort", std::to_string(engine.ports.port(1))}})});
    ASSERT_NO_FATAL_FAILURE(connector->start());
    ASSERT_NO_FATAL_FAILURE(connector->pollItems("Polled"));
    standIn.reset();

    connector->sql("insert into ITEMS values (1, 'first', 1); insert into ITEMS values (2, 'second', 2)");
    ASSERT_TRUE(connector->waitForOut("Request not delivered, 2 rows kept"));
    // Logged just before the rows go back.
    EXPECT_TRUE(eventually([&] { return shadowCount() == "2\n"; }, 10000)) << shadowCount();
    connector->sql("insert into ITEMS values (3, 'third', 3)");

    engine.addSpec("models.trs", kPolledSpec);
    ASSERT_NO_FATAL_FAILURE(engine.start());
    ASSERT_TRUE(waitForPhases(3)) << connector->out();
    std::vector<Map> phases = firstPhases();
    EXPECT_EQ(rowOf(phases[0])["NAME"], "first");
    EXPECT_EQ(rowOf(phases[1])["NAME"], "second");
    EXPECT_EQ(rowOf(phases[2])["NAME"], "third");
    EXPECT_EQ(shadowCount(), "0\n");
}

// "Terminate" while a polled row's transaction waits for a call to the
// connector itself: the daemon answers at once and serves that call while
// its poller waits for the transaction, then ends. The row's transaction
// completes once, no row is left in flight, and a new run of engine and
// connector sends nothing again.
TEST_P(OciConnectorWithEngine, TerminateWhileAPolledTransactionCallsTheConnectorCompletesItOnce) {
    ASSERT_NO_FATAL_FAILURE(pollWithAModelCallingTheConnector());
    const pid_t daemon = connector->daemonPid();

    // Our connection keeps the daemon busy, so the transaction's calls to
    // the connector wait in its backlog while the poller waits for the
    // transaction.
    RawClient held(connector->port());
    connector->sql("insert into ITEMS values (9, 'in flight', 1)");
    ASSERT_TRUE(engine.waitForLog("Found spec for transaction: PolledCalls")) << connector->out();
    held.send(Map{{"sysClientId", "test"}, {"sysRequest", "Terminate"}});
    EXPECT_EQ(held.readMap(30000)["sysResultStatus"], "0");

    EXPECT_TRUE(Daemon::waitGone(daemon, 20000));
    EXPECT_TRUE(Daemon::waitGone(connector->pollerPid()));
    const std::string log = connector->out();
    EXPECT_NE(log.find("Poller of ITEMS ends: asked to stop"), std::string::npos) << log;
    EXPECT_EQ(log.find("killing it"), std::string::npos) << log;
    ASSERT_EQ(firstPhases().size(), 1u) << log;
    EXPECT_EQ(rowOf(firstPhases()[0])["NAME"], "in flight");
    EXPECT_EQ(shadowCount(), "0\n");
    EXPECT_TRUE(connector->hasObject("qv_ITEMS_trig"));
    EXPECT_FALSE(Files::exists(engine.tree.work() + "/pipe0001"));

    ASSERT_TRUE(engine.stop());
    ASSERT_NO_FATAL_FAILURE(engine.start());
    ASSERT_NO_FATAL_FAILURE(connector->start());
    connector->sql("insert into ITEMS values (10, 'after', 1)");
    ASSERT_TRUE(waitForPhases(2)) << connector->out();
    std::vector<Map> phases = firstPhases();
    ASSERT_EQ(phases.size(), 2u);
    EXPECT_EQ(rowOf(phases[1])["NAME"], "after");
    EXPECT_EQ(connector->out().find("its request was in flight"), std::string::npos) << connector->out();
}

// Rows captured while the connector was stopped go at its next start,
// and their model calls that same connector: the poller sends the first
// one only once its daemon listens (here late, as on a busy machine), so
// every transaction completes.
TEST_P(OciConnectorWithEngine, RowsWaitingAtStartWhoseModelCallsTheConnectorComplete) {
    ASSERT_NO_FATAL_FAILURE(pollWithAModelCallingTheConnector());
    const pid_t daemon = connector->daemonPid();
    ASSERT_TRUE(engine.stop());  // sends "Terminate" to the connector
    ASSERT_TRUE(Daemon::waitGone(daemon, 20000)) << connector->out();

    for (int id = 1; id <= 3; ++id)
        connector->sql("insert into ITEMS values (" + std::to_string(id) + ", 'waiting', 1)");
    ASSERT_NO_FATAL_FAILURE(engine.start());
    connector->listenLate(3000);
    ASSERT_NO_FATAL_FAILURE(connector->start());
    ASSERT_TRUE(eventually([&] { return shadowCount() == "0\n"; }, 30000)) << connector->out();
    EXPECT_TRUE(waitForPhases(3)) << connector->out();
    EXPECT_EQ(Files::list(engine.tree.failed()), std::vector<std::string>{}) << connector->out();
}

// Rows captured while the connector cannot deliver them wait and arrive
// once each, in capture order, however the delivery was held up.
TEST_P(OciConnectorWithEngine, RowsCapturedWhileDeliveryIsHeldUpArriveOnceInOrder) {
    // Before the engine starts, so that it writes there.
    std::unique_ptr<SmallTmpfs> disk;
    if (SmallTmpfs::unavailable().empty())
        disk = std::make_unique<SmallTmpfs>(engine.tree.persist(),
                                            std::vector<std::string>{"InProgress", "Failed", "AuditTrail"});
    PidSquatter squatter;
    struct Case {
        const char* what;
        // Holds delivery up; the rows are written after it.
        std::function<void()> holdUp;
        std::function<void()> resume;
        // A line the connector's log must hold afterwards.
        const char* logged;
        // The persistence tree is a small disk of its own (SmallTmpfs).
        bool onSmallDisk = false;
    } cases[] = {
        // The engine cannot save the rows' requests: it refuses them
        // without a transaction id, and the rows wait for room.
        {"persistenceTreeFull", [&] { disk->fill(); },
         [&] {
             ASSERT_TRUE(
                 connector->waitForOut("Request refused without a transaction (The phase 0 of transaction ", 20000))
                 << connector->out();
             disk->makeRoom();
         },
         "Request refused without a transaction", true},
        {"engineHalted",
         [&] {
             ASSERT_EQ(
                 engine.call({{"sysRequest", "Set Engine State"}, {"sysClientId", "c"}, {"sysEngineState", "Halt"}})
                     .count("sysStopDate"),
                 1u);
         },
         [&] {
             // Refused first, with no transaction kept.
             ASSERT_TRUE(connector->waitForOut("Request refused without a transaction (Engine is halted)", 20000))
                 << connector->out();
             ASSERT_EQ(
                 engine.call({{"sysRequest", "Set Engine State"}, {"sysClientId", "c"}, {"sysEngineState", "Run"}})
                     .count("sysStartDate"),
                 1u);
         },
         "Request refused without a transaction"},
        {"engineStopped",
         [&] {
             const pid_t daemon = connector->daemonPid();
             ASSERT_TRUE(engine.stop());  // sends "Terminate" to the connector
             ASSERT_TRUE(Daemon::waitGone(daemon, 20000)) << connector->out();
         },
         [&] {
             ASSERT_NO_FATAL_FAILURE(engine.start());
             ASSERT_NO_FATAL_FAILURE(connector->start());
         },
         "Waited for poller to stop got it!"},
        // Started again with no argument, it is the same instance (same
        // parameters, same poller) at the engine that still runs.
        {"daemonKilled", [&] { killDaemon(); }, [&] { ASSERT_NO_FATAL_FAILURE(connector->start()); },
         "Taking over OciConnector_0: its pid file names a process that is gone"},
        // Stopped in order while the engine keeps counting it.
        {"connectorTerminated", [&] { EXPECT_EQ(connector->terminate()["sysResultStatus"], "0"); },
         [&] {
             EXPECT_TRUE(Files::exists(engine.tree.work() + "/OciConnector_0.stopped"));
             ASSERT_NO_FATAL_FAILURE(connector->start());
             EXPECT_FALSE(Files::exists(engine.tree.work() + "/OciConnector_0.stopped"));
         },
         "Taking over OciConnector_0: it stopped in order here"},
        {"pidNowAnotherProgram",
         [&] {
             ASSERT_NO_FATAL_FAILURE(killDaemon());
             squatter.takeOver(connector->pidPath());
         },
         [&] { ASSERT_NO_FATAL_FAILURE(connector->start()); },
         "Taking over OciConnector_0: its pid file names a process that is not OciConnector"},
        // The first takeover finds its port held and cannot listen; the
        // next start takes the instance back all the same.
        {"takeoverCannotListen", [&] { killDaemon(); },
         [&] {
             auto holder = std::make_unique<RawListener>(connector->port());
             const size_t from = connector->out().size();
             ASSERT_EQ(connector->launch(), 0) << connector->out();
             ASSERT_TRUE(eventually(
                 [&] { return connector->out().find("ERR: bind failed", from) != std::string::npos; }, 20000))
                 << connector->out();
             const pid_t failed = connector->daemonPid();
             ASSERT_TRUE(Daemon::waitGone(failed, 20000)) << connector->out();
             ASSERT_TRUE(Daemon::waitGone(connector->lastPoller(), 15000)) << connector->out();
             EXPECT_TRUE(Files::exists(connector->pidPath()));
             holder.reset();
             ASSERT_NO_FATAL_FAILURE(connector->start());
             EXPECT_NE(connector->daemonPid(), failed);
         },
         "Taking over OciConnector_0: its pid file names a process that is gone"},
    };
    ASSERT_NO_FATAL_FAILURE(startBoth(kPolledSpec));
    ASSERT_NO_FATAL_FAILURE(connector->pollItems("Polled"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reported as skipped once the other cases ran and everything is stopped.
        if (c.onSmallDisk && !disk) continue;
        const size_t logFrom = connector->out().size();
        const size_t before = firstPhases().size();
        connector->sql("insert into ITEMS values (0, 'before', 1)");
        ASSERT_TRUE(waitForPhases(before + 1)) << connector->out();

        ASSERT_NO_FATAL_FAILURE(c.holdUp());
        for (int id = 1; id <= 5; ++id)
            connector->sql("insert into ITEMS values (" + std::to_string(id) + ", 'held', 1)");
        ASSERT_NO_FATAL_FAILURE(c.resume());
        ASSERT_TRUE(waitForPhases(before + 6, 40000)) << connector->out();
        ASSERT_TRUE(eventually([&] { return shadowCount() == "0\n"; }, 10000)) << connector->out();

        EXPECT_EQ(idsFrom(before), (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
        const std::string log = connector->out().substr(logFrom);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(log.find("Engine assigned name     : OciConnector_1"), std::string::npos) << log;
        // Its parameters came back with the name: the poller runs again.
        EXPECT_TRUE(Daemon::alive(connector->lastPoller())) << log;
    }
    // The killed daemons' poller flags are left behind: the sets that
    // remain once the others are stopped.
    connector->terminate();
    ASSERT_TRUE(engine.stop());
    if (IpcGuard::isolated())
        for (int id : IpcGuard::semaphoreSetIds()) IpcGuard::removeSemaphoreSet(id);
    if (!disk) GTEST_SKIP() << "persistenceTreeFull: " << SmallTmpfs::unavailable();
}

// Two starts at once where a daemon crashed: one takes the instance back
// (its parameters, its poller), the other waits for it and registers as a
// new instance; the rows written meanwhile arrive once, in order.
TEST_P(OciConnectorWithEngine, OfTwoStartsAtOnceOneTakesTheInstanceBack) {
    ASSERT_NO_FATAL_FAILURE(startBoth(kPolledSpec));
    ASSERT_NO_FATAL_FAILURE(connector->pollItems("Polled"));
    ASSERT_NO_FATAL_FAILURE(killDaemon());
    for (int id = 1; id <= 3; ++id) connector->sql("insert into ITEMS values (" + std::to_string(id) + ", 'held', 1)");

    const size_t from = connector->out().size();
    // The other start from a process of its own: this one starts no thread.
    Forked other([&] { return std::to_string(connector->launch()); });
    EXPECT_EQ(connector->launch(), 0);
    EXPECT_EQ(other.wait(20000).result, "0");
    const std::string newPid = engine.tree.work() + "/OciConnector_1.pid";
    ASSERT_TRUE(
        eventually([&] { return occurrences(connector->out().substr(from), "Waiting for a connection") >= 2; }, 30000))
        << connector->out();
    ASSERT_TRUE(Daemon::waitForFile(newPid));
    const pid_t second = Daemon::readPidFile(newPid);
    ASSERT_TRUE(waitForPhases(3)) << connector->out();
    EXPECT_EQ(idsFrom(0), (std::vector<std::string>{"1", "2", "3"}));

    const std::string log = connector->out().substr(from);
    EXPECT_EQ(occurrences(log, "Taking over OciConnector_0"), 1u) << log;
    EXPECT_EQ(occurrences(log, "registering as a new instance"), 1u) << log;
    EXPECT_EQ(occurrences(log, "Engine assigned name     : OciConnector_0"), 1u) << log;
    EXPECT_EQ(occurrences(log, "Engine assigned name     : OciConnector_1"), 1u) << log;
    EXPECT_EQ(occurrences(log, "Poller process "), 1u) << log;
    EXPECT_TRUE(Daemon::alive(connector->daemonPid()));
    EXPECT_TRUE(Daemon::alive(connector->lastPoller()));
    EXPECT_TRUE(Daemon::alive(second));

    Daemon::stop(second, SIGTERM, 15000);
    connector->terminate();
    ASSERT_TRUE(engine.stop());
    if (IpcGuard::isolated())
        for (int id : IpcGuard::semaphoreSetIds()) IpcGuard::removeSemaphoreSet(id);
}

// "Set Param" of a parameter that stops the poller, while the row in
// flight runs a model that calls this connector: the daemon serves that
// call, the poller ends once its exchange is over, and the change is
// applied and answered right after. The row completes once.
TEST_P(OciConnectorWithEngine, AParameterChangeWhileAPolledTransactionCallsTheConnectorCompletesItOnce) {
    struct Case {
        const char* param;
        const char* value;
        const char* status;
        const char* restore;  // set again afterwards, when not null
    } cases[] = {
        {"Password", "wrong", "-1", "secret"},
        {"Connection String", "again", "0", nullptr},
    };
    ASSERT_NO_FATAL_FAILURE(pollWithAModelCallingTheConnector());
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        const size_t logFrom = connector->out().size();
        const size_t before = firstPhases().size();
        const size_t started = occurrences(engine.log(), "Found spec for transaction: PolledCalls");
        // Our connection keeps the daemon busy, so the row's call to the
        // connector waits in its backlog until the change has come.
        RawClient held(connector->port());
        const std::string inFlight = std::to_string(++id);
        connector->sql("insert into ITEMS values (" + inFlight + ", 'in flight', 1)");
        ASSERT_TRUE(eventually(
            [&] { return occurrences(engine.log(), "Found spec for transaction: PolledCalls") > started; }, 20000))
            << connector->out();
        held.send(Map{{"sysClientId", "test"},
                      {"sysRequest", "Set Param"},
                      {"sysParamName", c.param},
                      {"sysParamValue", c.value}});
        ASSERT_TRUE(waitForPhases(before + 1, 30000)) << connector->out();
        const Clock::time_point exchangeEnded = Clock::now();
        Map reply = held.readMap(30000);
        const Clock::time_point answered = Clock::now();
        EXPECT_EQ(reply["sysResultStatus"], c.status) << connector->out();
        EXPECT_LT(answered - exchangeEnded, std::chrono::seconds(kAddressSanitizer ? 8 : 2));
        if (c.restore != nullptr) {
            ASSERT_EQ(connector->setParam(c.param, c.restore)["sysResultStatus"], "0");
        }

        // A row written after it arrives after it: the one in flight was
        // not sent again.
        const std::string after = std::to_string(++id);
        connector->sql("insert into ITEMS values (" + after + ", 'after', 1)");
        ASSERT_TRUE(waitForPhases(before + 2, 30000)) << connector->out();
        ASSERT_TRUE(eventually([&] { return shadowCount() == "0\n"; }, 10000)) << connector->out();
        EXPECT_EQ(idsFrom(before), (std::vector<std::string>{inFlight, after}));
        const std::string log = connector->out().substr(logFrom);
        EXPECT_EQ(log.find("killing it"), std::string::npos) << log;
        EXPECT_EQ(log.find("its request was in flight"), std::string::npos) << log;
        EXPECT_EQ(Files::list(engine.tree.failed()), std::vector<std::string>{}) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, OciConnectorWithEngine, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
