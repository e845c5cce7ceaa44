// A connector started while its database is unavailable waits for it as
// for an outage, and once it is back takes every stored parameter over:
// its tables, its statements and its poller, which sends what was captured
// meanwhile once. And a stop in order cannot be held: a client that sends
// nothing does not keep a stopping daemon, and a start that finds a
// configured instance still stopping after its wait ends with 1 instead of
// registering a new, unconfigured one in its place.
#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ConnectorProcess.h"
#include "ConnectorWithEngine.h"
#include "Eventually.h"
#include "Files.h"
#include "IpcGuard.h"
#include "Paused.h"
#include "ProcTable.h"
#include "RawClient.h"

namespace {

using Map = std::map<std::string, std::string>;

class OciConnectorStartOutage : public OciConnectorWithEngine {
protected:
    void TearDown() override {
        // A start that registered a new instance where it must not have.
        const pid_t extra = connector ? connector->daemonPid("OciConnector_1") : -1;
        if (extra > 0 && Daemon::alive(extra)) {
            connector->callAt("OciConnector_1", {{"sysRequest", "Terminate"}});
            if (!Daemon::waitGone(extra, 20000)) Daemon::stop(extra, SIGKILL);
        }
        OciConnectorWithEngine::TearDown();
        // A killed daemon leaves its poller flag's semaphore: the sets that
        // remain once the others have stopped.
        if (IpcGuard::isolated())
            for (int id : IpcGuard::semaphoreSetIds()) IpcGuard::removeSemaphoreSet(id);
    }

    // Configured and polling, with the engine stopped (Paused): a row's
    // request is out when "Terminate" comes, so the daemon serves on while
    // its poller settles. The daemon that answered.
    pid_t terminatedWithARowInFlight() {
        const size_t logFrom = connector->out().size();
        connector->sql("insert into ITEMS values (1, 'in flight', 1)");
        EXPECT_TRUE(connector->waitForOut("Sending ----", logFrom)) << connector->out();
        const pid_t daemon = connector->daemonPid();
        EXPECT_EQ(connector->call({{"sysRequest", "Terminate"}})["sysResultStatus"], "0");
        return daemon;
    }

    // The set-up process of a start launched just now: adopted by this
    // process once its launcher has exited; 0 when there is none.
    static pid_t setUpProcess(const std::vector<pid_t>& others) {
        for (const ProcEntry& p : ProcTable::snapshot())
            if (p.ppid == getpid() && p.alive() && p.name == "OciConnector" &&
                std::find(others.begin(), others.end(), p.pid) == others.end())
                return p.pid;
        return 0;
    }
};

// The database made unavailable while the connector was down ({SQLite file
// moved aside, PostgreSQL stopped} by the backend parameter), after a kill
// or a stop in order. Started before the database is back, the connector
// once answered "unknown object" for good and never polled again.
TEST_P(OciConnectorStartOutage, AStartBeforeItsDatabaseTakesEveryStoredParameterOverOnceItIsBack) {
    ASSERT_NO_FATAL_FAILURE(startPollingAndWriting(7));
    int n = 0;
    for (const Stop& stop : stops()) {
        SCOPED_TRACE(stop.what);
        const std::string down = std::to_string(++n);
        const size_t before = polledIds().size();
        ASSERT_NO_FATAL_FAILURE(stop.stop());
        connector->sql("insert into ITEMS values (" + down + ", 'while down', 1)");
        const size_t logFrom = connector->out().size();

        // A statement set meanwhile is the one taken over.
        const std::string statement = std::to_string(10 + n);
        Map meanwhile;
        connector->db.absentFor(5, [&] {
            ASSERT_NO_FATAL_FAILURE(connector->start());
            meanwhile = connector->call({{"sysMethod", "Get"}, {"sysObject", "ITEMS"}});
            connector->setParam("Set sql statement", "insert into WRITTEN values (" + statement + ")");
        });
        EXPECT_EQ(meanwhile["sysResultStatus"], "-1") << connector->out().substr(logFrom);
        EXPECT_NE(meanwhile["sysResultString"].find("no connection to the database: "), std::string::npos)
            << meanwhile["sysResultString"];

        // Back after at most the longest wait between logons (30 s).
        ASSERT_TRUE(eventually([&] { return polledIds().size() > before && shadowCount() == "0\n"; }, 45000))
            << connector->out().substr(logFrom);
        EXPECT_EQ(polledIds(before), std::vector<std::string>{down});
        const std::string log = connector->out().substr(logFrom);
        EXPECT_NE(log.find("Taking over OciConnector_0"), std::string::npos) << log;
        EXPECT_EQ(occurrences(log, "ERR: init() - olog() - Cannot connect as qv"), 1u) << log;
        EXPECT_EQ(occurrences(log, "-- ORACLE ERROR --"), 1u) << log;
        EXPECT_EQ(occurrences(log, "Database available again: "), 1u) << log;
        EXPECT_TRUE(Daemon::alive(connector->lastPoller())) << log;

        expectAWriteAddsARowOf(statement, log);
    }
}

// A client that connects to a stopping daemon and sends nothing once held
// its stop for as long as it kept the connection.
TEST_P(OciConnectorStartOutage, AClientThatSendsNothingDoesNotHoldAStoppingDaemon) {
    ASSERT_NO_FATAL_FAILURE(startBoth(kPolledSpec));
    ASSERT_NO_FATAL_FAILURE(connector->pollItems("Polled"));
    Paused engineHeld(engine.pid);
    ASSERT_TRUE(engineHeld.held);
    const pid_t daemon = terminatedWithARowInFlight();
    RawClient silent(connector->port());
    // The poller's bound (10 s), the connection's few seconds, and a margin.
    EXPECT_TRUE(Daemon::waitGone(daemon, 25000)) << connector->out();
}

// A start that comes while a configured instance is stopping, and that
// instance cannot end (its daemon is stopped here), once gave up waiting
// after 20 s and registered a new instance without parameters or poller.
TEST_P(OciConnectorStartOutage, AStartWhileAConfiguredInstanceCannotEndEndsWithOne) {
    ASSERT_NO_FATAL_FAILURE(startBoth(kPolledSpec));
    ASSERT_NO_FATAL_FAILURE(connector->pollItems("Polled"));
    const pid_t poller = connector->lastPoller();
    Paused engineHeld(engine.pid);
    ASSERT_TRUE(engineHeld.held);
    const pid_t daemon = terminatedWithARowInFlight();
    Paused daemonHeld(daemon);
    ASSERT_TRUE(daemonHeld.held);

    const size_t logFrom = connector->out().size();
    ASSERT_EQ(connector->launch(), 0) << connector->out();
    const pid_t setUp = setUpProcess({daemon, poller});
    ASSERT_GT(setUp, 0) << connector->out();
    const int status = Daemon::wait(setUp, 40000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << connector->out().substr(logFrom);
    std::string log = connector->out().substr(logFrom);
    EXPECT_NE(log.find("ERR: OciConnector_0 is still stopping: its daemon " + std::to_string(daemon)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("A start after it has ended takes OciConnector_0 back"), std::string::npos) << log;

    daemonHeld.release();
    engineHeld.release();
    ASSERT_TRUE(Daemon::waitGone(daemon, 25000)) << connector->out();
    EXPECT_EQ(connector->out().find("Engine assigned name     : OciConnector_1", logFrom), std::string::npos)
        << connector->out().substr(logFrom);
    EXPECT_FALSE(Files::exists(connector->pidPath("OciConnector_1")));

    // As its message says, the next start takes the instance back.
    const size_t again = connector->out().size();
    ASSERT_NO_FATAL_FAILURE(connector->start());
    log = connector->out().substr(again);
    EXPECT_NE(log.find("Taking over OciConnector_0: it stopped in order here"), std::string::npos) << log;
    EXPECT_NE(log.find("Engine assigned name     : OciConnector_0\n"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Backends, OciConnectorStartOutage, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
