// The database connector with the real engine and an SQLite database:
// tables as objects, configured SQL behind Get, and the table poller that
// turns every inserted or updated row into one transaction, without losing
// a row when the engine is down, the connector is halted, or the connector
// is stopped while a polled transaction calls it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "ConnectorProcess.h"
#include "EngineProcess.h"
#include "Eventually.h"
#include "FakePeer.h"
#include "PgCluster.h"
#include "PersistStream.h"

namespace {

using Map = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

const char* const kFetchSpec = "Fetch:\n{\n  run_method 127.0.0.1:OciConnector_0.ITEMS.Get\n}\n";
const char* const kPolledSpec = "Polled:\n{\n  seen = \"1\"\n}\n";
const char* const kPolledCallsSpec = "PolledCalls:\n{\n  run_method 127.0.0.1:OciConnector_0.ITEMS.Get\n}\n";

// Each scenario runs on both backends: the embedded SQLite and a private
// PostgreSQL server.
class OciConnectorWithEngine : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        const std::string why = ConnectorProcess::unavailable(GetParam());
        if (!why.empty()) GTEST_SKIP() << why;
        connector = std::make_unique<ConnectorProcess>(engine.tree, engine.env, GetParam());
    }

    void TearDown() override {
        if (connector && connector->daemonPid() > 0 && Daemon::alive(connector->daemonPid()))
            connector->call({{"sysRequest", "Terminate"}});
        if (engine.pid > 0) engine.stop();
    }

    void startBoth(const std::string& spec) {
        engine.addSpec("models.trs", spec);
        ASSERT_NO_FATAL_FAILURE(engine.start());
        ASSERT_NO_FATAL_FAILURE(connector->start());
    }

    // Phase 0 of every completed transaction, in the order the engine
    // numbered them.
    std::vector<Map> firstPhases() const {
        std::vector<std::pair<long, std::string>> found;
        for (const std::string& f : Files::list(engine.tree.auditTrail()))
            if (f.size() > 6 && f.compare(f.size() - 6, 6, "-0.prs") == 0) found.push_back({std::atol(f.c_str()), f});
        std::sort(found.begin(), found.end());
        std::vector<Map> phases;
        for (const auto& entry : found) {
            Map m;
            PersistStream in(engine.tree.auditTrail() + "/" + entry.second, std::ios::in);
            in >> m;
            phases.push_back(m);
        }
        return phases;
    }

    bool waitForPhases(size_t n, int timeoutMs = 20000) const {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (firstPhases().size() < n) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // The polled row's values as a request carries them.
    static Map rowOf(const Map& phase) {
        Map row;
        for (const char* column : {"ID", "NAME", "PRICE"}) {
            auto it = phase.find(std::string("OciConnector_0.ITEMS.") + column);
            row[column] = it == phase.end() ? "<missing>" : it->second;
        }
        return row;
    }

    std::string shadowCount() const { return connector->sql("select count(*) from qv_ITEMS_shd"); }

    EngineProcess engine;
    std::unique_ptr<ConnectorProcess> connector;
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

    // The stop drops the trigger and the emptied shadow table.
    Map r = connector->call({{"sysRequest", "Terminate"}});
    EXPECT_EQ(r["sysResultStatus"], "0");
    EXPECT_TRUE(Daemon::waitForFileGone(connector->pidPath()));
    EXPECT_TRUE(Daemon::waitGone(connector->pollerPid()));
    EXPECT_FALSE(connector->hasObject("qv_ITEMS_trig"));
    EXPECT_FALSE(connector->hasObject("qv_ITEMS_shd"));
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

TEST_P(OciConnectorWithEngine, TerminateDuringAPolledTransactionThatCallsTheConnectorEndsInTime) {
    ASSERT_NO_FATAL_FAILURE(startBoth(kPolledCallsSpec));
    ASSERT_NO_FATAL_FAILURE(connector->pollItems("PolledCalls"));

    // Keep the daemon busy on our connection, so the transaction's call to
    // the connector waits in its backlog while the poller waits for the
    // transaction.
    RawClient held(connector->port());
    ASSERT_TRUE(connector->waitForOut("Got one connection"));
    connector->sql("insert into ITEMS values (9, 'in flight', 1)");
    ASSERT_TRUE(connector->waitForOut("Sending --")) << connector->out();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    auto begin = Clock::now();
    held.send(Map{{"sysClientId", "test"}, {"sysRequest", "Terminate"}});
    Map r = held.readMap(30000);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
    EXPECT_EQ(r["sysResultStatus"], "0");
    EXPECT_LT(took, 5000) << connector->out();

    EXPECT_TRUE(Daemon::waitForFileGone(connector->pidPath()));
    EXPECT_TRUE(Daemon::waitGone(connector->pollerPid()));
    EXPECT_FALSE(connector->hasObject("qv_ITEMS_trig"));
    EXPECT_FALSE(Files::exists(engine.tree.work() + "/pipe0001"));
    // The row that never reached a transaction is kept for the next start.
    EXPECT_EQ(shadowCount(), "1\n");
    EngineProcess::expectSemaphoreSets(3);  // the engine's counters alone
}

INSTANTIATE_TEST_SUITE_P(Backends, OciConnectorWithEngine, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
