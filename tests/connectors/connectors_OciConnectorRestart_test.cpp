// A connector started again in the directory of its last run is that
// instance in full: every stored parameter comes back (database, statements,
// poller), whatever "Set Param" came last before the stop, and whether it
// was killed or stopped in order, even when the start comes while that stop
// is still going on. Of several instances stopped there, a start takes back
// the lowest-numbered one that has parameters of its own.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ConnectorProcess.h"
#include "ConnectorWithEngine.h"
#include "Eventually.h"
#include "Files.h"
#include "Forked.h"
#include "IpcGuard.h"
#include "Paused.h"

namespace {

using Map = std::map<std::string, std::string>;

class OciConnectorRestart : public OciConnectorWithEngine {
protected:
    void TearDown() override {
        // The instances beyond the first, stopped in order.
        for (const char* instance : {"OciConnector_1", "OciConnector_2"}) {
            const pid_t daemon = connector ? connector->daemonPid(instance) : -1;
            if (daemon <= 0 || !Daemon::alive(daemon)) continue;
            connector->callAt(instance, {{"sysRequest", "Terminate"}});
            if (!Daemon::waitGone(daemon, 20000)) Daemon::stop(daemon, SIGKILL);
        }
        OciConnectorWithEngine::TearDown();
        // A killed daemon leaves its poller flag's semaphore: the sets that
        // remain once the others have stopped.
        if (IpcGuard::isolated())
            for (int id : IpcGuard::semaphoreSetIds()) IpcGuard::removeSemaphoreSet(id);
    }

    // Every row captured has gone, and the engine completed `n` of them.
    bool waitForPolled(size_t n) const {
        return eventually([&] { return polledIds().size() >= n && shadowCount() == "0\n"; }, 40000);
    }

    Map setParamAt(const std::string& instance, const std::string& name, const std::string& value) const {
        return connector->callAt(instance,
                                 {{"sysRequest", "Set Param"}, {"sysParamName", name}, {"sysParamValue", value}});
    }

    // OciConnector_0 and OciConnector_1 started in this directory, each
    // given the login and its own "Get sql statement" when `configured`
    // says so, then both stopped in order.
    void twoInstancesStopped(const std::vector<bool>& configured) {
        ASSERT_NO_FATAL_FAILURE(startBoth(kPolledSpec));
        ASSERT_NO_FATAL_FAILURE(connector->start());
        ASSERT_TRUE(Daemon::waitForFile(connector->pidPath("OciConnector_1"))) << connector->out();
        for (int n = 0; n < 2; ++n) {
            const std::string instance = "OciConnector_" + std::to_string(n);
            if (configured[n]) {
                ASSERT_EQ(setParamAt(instance, "Login", "qv")["sysResultStatus"], "0");
                ASSERT_EQ(setParamAt(instance, "Password", "secret")["sysOpResult"], "Connected to database OK ")
                    << connector->out();
                ASSERT_EQ(setParamAt(instance, "Get sql statement", statementOf(instance))["sysResultStatus"], "0");
            }
            const pid_t daemon = connector->daemonPid(instance);
            EXPECT_EQ(connector->callAt(instance, {{"sysRequest", "Terminate"}})["sysResultStatus"], "0");
            ASSERT_TRUE(Daemon::waitGone(daemon, 20000)) << connector->out();
        }
    }

    // A "Get sql statement" of each instance's own, to tell them apart.
    static std::string statementOf(const std::string& instance) {
        return "select NAME as " + (instance == "OciConnector_0" ? std::string("ZERO") : "ONE") + " from ITEMS";
    }

    // The instance runs with its own parameters: its Get runs its statement.
    void expectItsOwnParameters(const std::string& instance) const {
        SCOPED_TRACE(instance);
        const pid_t daemon = connector->daemonPid(instance);
        ASSERT_GT(daemon, 0);
        EXPECT_TRUE(Daemon::alive(daemon));
        Map got = connector->callAt(instance, {{"sysMethod", "Get"}, {"sysObject", "ITEMS"}});
        EXPECT_EQ(got[instance == "OciConnector_0" ? "ZERO" : "ONE"], "stock") << connector->out();
    }
};

// The last "Set Param" before the stop was once all a start got back: init
// had taken the others over and the parameter file stored them unset.
TEST_P(OciConnectorRestart, EveryStoredParameterComesBackWhateverTheLastSetParamBeforeTheStop) {
    struct Last {
        const char* param;
        std::function<std::string(int)> value;
    } lasts[] = {
        {"Password", [](int) { return "secret"; }},
        // A changed statement every time: the one that comes back writes.
        {"Set sql statement", [](int n) { return "insert into WRITTEN values (" + std::to_string(n) + ")"; }},
        {"Polling interval", [](int n) { return std::to_string(1 + n % 2); }},
    };
    ASSERT_NO_FATAL_FAILURE(startPollingAndWriting(0));
    int n = 0;
    int statement = 0;  // the value the "Set sql statement" set last writes
    for (const Last& last : lasts) {
        for (const Stop& stop : stops()) {
            SCOPED_TRACE(std::string(last.param) + ", " + stop.what);
            ++n;
            const size_t logFrom = connector->out().size();
            const size_t before = polledIds().size();
            ASSERT_EQ(connector->setParam(last.param, last.value(n))["sysResultStatus"], "0") << connector->out();
            if (std::string(last.param) == "Set sql statement") statement = n;
            ASSERT_NO_FATAL_FAILURE(stop.stop());
            const std::string down = std::to_string(n);
            connector->sql("insert into ITEMS values (" + down + ", 'while down', 1)");

            ASSERT_NO_FATAL_FAILURE(connector->start());
            ASSERT_TRUE(waitForPolled(before + 1)) << connector->out().substr(logFrom);
            EXPECT_EQ(polledIds(before), std::vector<std::string>{down});
            const std::string log = connector->out().substr(logFrom);
            EXPECT_NE(log.find("Taking over OciConnector_0"), std::string::npos) << log;
            EXPECT_EQ(log.find("Engine assigned name     : OciConnector_1"), std::string::npos) << log;
            EXPECT_TRUE(Daemon::alive(connector->lastPoller())) << log;

            // A transaction's Set runs the statement set last, and writes.
            expectAWriteAddsARowOf(std::to_string(statement), log);
        }
    }
}

// "Terminate" is answered at once; the daemon ends once its poller has
// finished the request it has out (here held at a stopped engine). A start
// right after the answer waits for that end, and then takes the instance
// back: the same name, its poller, and every row written meanwhile.
TEST_P(OciConnectorRestart, AStartRightAfterTerminateWaitsAndTakesTheInstanceBack) {
    ASSERT_NO_FATAL_FAILURE(startBoth(kPolledSpec));
    ASSERT_NO_FATAL_FAILURE(connector->pollItems("Polled"));
    const pid_t stopping = connector->daemonPid();
    const size_t logFrom = connector->out().size();
    {
        Paused held(engine.pid);
        ASSERT_TRUE(held.held);
        connector->sql("insert into ITEMS values (1, 'in flight', 1)");
        ASSERT_TRUE(connector->waitForOut("Sending ----", logFrom)) << connector->out();
        EXPECT_EQ(connector->call({{"sysRequest", "Terminate"}})["sysResultStatus"], "0");
        ASSERT_EQ(connector->launch(), 0) << connector->out();
        connector->sql("insert into ITEMS values (2, 'meanwhile', 1)");
        ASSERT_TRUE(eventually(
            [&] {
                const std::string log = connector->out().substr(logFrom);
                return log.find("OciConnector_0 is stopping") != std::string::npos ||
                       log.find("registering as a new instance") != std::string::npos;
            },
            20000))
            << connector->out();
    }
    ASSERT_TRUE(Daemon::waitGone(stopping, 30000)) << connector->out();
    ASSERT_TRUE(eventually(
        [&] {
            return connector->out().find("Waiting for a connection", logFrom) != std::string::npos &&
                   connector->daemonPid() > 0 && connector->daemonPid() != stopping;
        },
        30000))
        << connector->out();
    connector->sql("insert into ITEMS values (3, 'after', 1)");
    ASSERT_TRUE(waitForPolled(3)) << connector->out();
    EXPECT_EQ(polledIds(), (std::vector<std::string>{"1", "2", "3"}));
    const std::string log = connector->out().substr(logFrom);
    EXPECT_NE(log.find("Taking over OciConnector_0: it stopped in order here"), std::string::npos) << log;
    EXPECT_EQ(log.find("Engine assigned name     : OciConnector_1"), std::string::npos) << log;
    EXPECT_EQ(log.find("killing it"), std::string::npos) << log;
    EXPECT_TRUE(Daemon::alive(connector->lastPoller())) << log;
}

// An instance without parameters of its own has nothing to take back: a
// start passes it by and takes the configured one, whatever its number.
TEST_P(OciConnectorRestart, OfTwoStoppedInstancesAStartTakesTheConfiguredOneBack) {
    connector->sql("insert into ITEMS values (1, 'stock', 1)");
    ASSERT_NO_FATAL_FAILURE(twoInstancesStopped({false, true}));
    const size_t logFrom = connector->out().size();
    ASSERT_EQ(connector->launch(), 0);
    ASSERT_TRUE(connector->waitForOut("Waiting for a connection", logFrom)) << connector->out();
    const std::string log = connector->out().substr(logFrom);
    EXPECT_NE(log.find("Not taking over OciConnector_0 (it stopped in order here): it has no parameters of its own"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Taking over OciConnector_1: it stopped in order here"), std::string::npos) << log;
    EXPECT_NE(log.find("Engine assigned name     : OciConnector_1\n"), std::string::npos) << log;
    ASSERT_TRUE(Daemon::waitForFile(connector->pidPath("OciConnector_1")));
    expectItsOwnParameters("OciConnector_1");
}

// Two starts at once where two configured instances stopped: each takes
// one back, the lower-numbered first.
TEST_P(OciConnectorRestart, TwoStartsTakeTwoConfiguredInstancesBackOneEach) {
    connector->sql("insert into ITEMS values (1, 'stock', 1)");
    ASSERT_NO_FATAL_FAILURE(twoInstancesStopped({true, true}));
    const size_t logFrom = connector->out().size();
    // The other start from a process of its own: this one starts no thread.
    Forked other([&] { return std::to_string(connector->launch()); });
    EXPECT_EQ(connector->launch(), 0);
    EXPECT_EQ(other.wait(20000).result, "0");
    ASSERT_TRUE(eventually(
        [&] { return occurrences(connector->out().substr(logFrom), "Waiting for a connection") >= 2; }, 30000))
        << connector->out();
    const std::string log = connector->out().substr(logFrom);
    EXPECT_EQ(occurrences(log, "Taking over OciConnector_0: it stopped in order here"), 1u) << log;
    EXPECT_EQ(occurrences(log, "Taking over OciConnector_1: it stopped in order here"), 1u) << log;
    EXPECT_EQ(log.find("registering as a new instance"), std::string::npos) << log;
    for (const char* instance : {"OciConnector_0", "OciConnector_1"}) {
        ASSERT_TRUE(Daemon::waitForFile(connector->pidPath(instance)));
        expectItsOwnParameters(instance);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, OciConnectorRestart, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
