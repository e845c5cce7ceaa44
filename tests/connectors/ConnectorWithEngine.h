// The database connector with the real engine, on both backends (the
// embedded SQLite and a private PostgreSQL server): a parameterized fixture
// whose parameter is the backend, with the engine's records of the
// transactions that polled rows started.
//
//   TEST_P(OciConnectorWithEngine, ...) {
//       ASSERT_NO_FATAL_FAILURE(startBoth(kPolledSpec));
//       ASSERT_NO_FATAL_FAILURE(connector->pollItems("Polled"));
//       connector->sql("insert into ITEMS values (1, 'a', 2)");
//       ASSERT_TRUE(waitForPhases(1));
//   }
//
// A fixture with a parameter of another kind derives from
// ConnectorWithEngine and names its backend in its SetUp (setUpOn).
//
// TearDown ends the connector ("Terminate") and the engine it started.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ConnectorProcess.h"
#include "EngineProcess.h"
#include "Eventually.h"
#include "Files.h"
#include "PersistStream.h"

// A model for polled rows that calls nothing, and one that calls the
// connector's own Get.
constexpr const char* kPolledSpec = "Polled:\n{\n  seen = \"1\"\n}\n";
constexpr const char* kPolledCallsSpec = "PolledCalls:\n{\n  run_method 127.0.0.1:OciConnector_0.ITEMS.Get\n}\n";
// A transaction that runs the connector's Set on ITEMS.
constexpr const char* kWriteSpec = "Write:\n{\n  run_method 127.0.0.1:OciConnector_0.ITEMS.Set\n}\n";

class ConnectorWithEngine : public ::testing::Test {
protected:
    using Map = std::map<std::string, std::string>;

    // The connector on `backend`; the test is skipped where that cannot run.
    void setUpOn(const std::string& backend) {
        const std::string why = ConnectorProcess::unavailable(backend);
        if (!why.empty()) GTEST_SKIP() << why;
        connector = std::make_unique<ConnectorProcess>(engine.tree, engine.env, backend);
    }

    void TearDown() override {
        if (connector && connector->daemonPid() > 0 && Daemon::alive(connector->daemonPid())) connector->terminate();
        if (engine.pid > 0) engine.stop();
    }

    void startBoth(const std::string& spec) {
        engine.addSpec("models.trs", spec);
        ASSERT_NO_FATAL_FAILURE(engine.start());
        ASSERT_NO_FATAL_FAILURE(connector->start());
    }

    // Both started, and the poller of ITEMS on "PolledCalls", whose model
    // calls the connector's own Get.
    void pollWithAModelCallingTheConnector() {
        ASSERT_NO_FATAL_FAILURE(startBoth(kPolledCallsSpec));
        ASSERT_EQ(connector->setParam("Login", "qv")["sysResultStatus"], "0");
        ASSERT_EQ(connector->setParam("Get sql statement", "select NAME from ITEMS")["sysResultStatus"], "0");
        ASSERT_NO_FATAL_FAILURE(connector->pollItems("PolledCalls"));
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
        return eventually([&] { return firstPhases().size() >= n; }, timeoutMs);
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

    // The ITEMS ids of the rows whose "Polled" transaction completed, from
    // the `from`th such transaction on, in the engine's order.
    std::vector<std::string> polledIds(size_t from = 0) const {
        std::vector<std::string> ids;
        for (const Map& phase : firstPhases())
            if (phase.at("sysTransName") == "Polled") ids.push_back(rowOf(phase)["ID"]);
        ids.erase(ids.begin(), ids.begin() + static_cast<long>(std::min(from, ids.size())));
        return ids;
    }

    std::string shadowCount() const { return connector->sql("select count(*) from qv_ITEMS_shd"); }

    // The ID of every row the engine started a transaction for, from the
    // `from`th on, in the engine's order.
    std::vector<std::string> idsFrom(size_t from) const {
        std::vector<std::string> ids;
        std::vector<Map> phases = firstPhases();
        for (size_t i = from; i < phases.size(); ++i) ids.push_back(rowOf(phases[i])["ID"]);
        return ids;
    }

    // The two ways its daemon goes down: killed, or terminated in order.
    struct Stop {
        const char* what;
        std::function<void()> stop;
    };
    std::vector<Stop> stops() {
        return {
            {"killed", [this] { killDaemon(); }},
            {"terminated", [this] { EXPECT_EQ(connector->terminate()["sysResultStatus"], "0"); }},
        };
    }

    // Both started, ITEMS polled on "Polled", and a "Set sql statement"
    // that inserts `n` into the table WRITTEN, for "Write" (kWriteSpec).
    void startPollingAndWriting(int n) {
        connector->sql("create table WRITTEN (N integer)");
        ASSERT_NO_FATAL_FAILURE(startBoth(std::string(kPolledSpec) + kWriteSpec));
        ASSERT_NO_FATAL_FAILURE(connector->pollItems("Polled"));
        ASSERT_EQ(connector->setParam("Set sql statement",
                                      "insert into WRITTEN values (" + std::to_string(n) + ")")["sysResultStatus"],
                  "0");
    }

    // A "Write" transaction (kWriteSpec) through the engine: its Set runs
    // the "Set sql statement" set last, which inserts `n` into WRITTEN; one
    // row more of it afterwards. `log` goes with a failure.
    void expectAWriteAddsARowOf(const std::string& n, const std::string& log) {
        const std::string rowsOfIt = "select count(*) from WRITTEN where N = " + n;
        const int written = std::atoi(connector->sql(rowsOfIt).c_str());
        Map reply = engine.call({{"sysClientId", "test"}, {"sysTransName", "Write"}, {"sysReply", "True"}});
        EXPECT_EQ(reply["sysResultStatus"], "0") << reply["sysResultString"];
        EXPECT_EQ(std::atoi(connector->sql(rowsOfIt).c_str()), written + 1) << log;
    }

    // A killed daemon, and its poller gone after it.
    void killDaemon() {
        const pid_t daemon = connector->daemonPid();
        const pid_t poller = connector->lastPoller();
        ASSERT_EQ(kill(daemon, SIGKILL), 0);
        ASSERT_TRUE(Daemon::waitGone(daemon));
        ASSERT_TRUE(Daemon::waitGone(poller, 15000)) << connector->out();
    }

    EngineProcess engine;
    std::unique_ptr<ConnectorProcess> connector;
};

class OciConnectorWithEngine : public ConnectorWithEngine, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override { setUpOn(GetParam()); }
};
