// The pinger keeping the real engine's registry honest: the engine, QVPinger
// and a TestServlet that the model "Watched" calls, each servlet in a UTS
// namespace whose host name is a loopback address the others can reach.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

#include "EngineProcess.h"
#include "Eventually.h"
#include "ProcTable.h"

namespace {

using Map = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

// Both hosts must be the loopback names used in the Watched spec and in the offline messages the
// tests search for.
const char* const servletHost = "127.0.0.2";
const char* const pingerHost = "127.0.0.3";

class PingerWithEngine : public testing::Test {
protected:
    void SetUp() override {
        if (!EngineProcess::servletHostsWork()) GTEST_SKIP() << "needs unshare --uts (root) for servlet hosts";
        // Watched makes a single call to TestServlet_0, so its state follows that one servlet.
        engine.addSpec("watched.trs", "Watched:\n{\n  run_method 127.0.0.2:TestServlet_0.Account.Get\n}\n");
        // The pinger log is created up front; pingerLogs() reads it together with the daemon's own
        // QVPinger_0 log.
        engine.tree.touchLog("QVPinger.log");
    }

    // The pinger is terminated before the engine stops. Afterwards, any instance recorded in
    // started whose pid file still names a live process is stopped directly.
    void TearDown() override {
        if (engine.pid > 0 && Daemon::alive(engine.pid)) {
            EXPECT_TRUE(engine.terminateServlet("QVPinger_0", pingerHost));
            // The engine sends "Terminate" to every other live servlet.
            engine.stop();
        }
        for (const auto& name : started) {
            pid_t pid = Daemon::readPidFile(engine.tree.work() + "/" + name + ".pid");
            if (pid > 0 && Daemon::alive(pid)) Daemon::stop(pid);
        }
    }

    pid_t launch(const std::string& program, const std::string& instance, const std::string& host) {
        // The instance is recorded before launching, so TearDown still looks for its pid file if
        // the launch fails.
        started.push_back(instance);
        return engine.launchServlet(program, instance, host);
    }

    void start(const std::string& program, const std::string& instance, const std::string& host) {
        pid_t launcher = launch(program, instance, host);
        // The launcher process must exit 0 before the servlet's log is awaited for its ready line.
        ASSERT_EQ(Daemon::wait(launcher, 15000), 0) << Files::read(engine.servletOutFile(instance));
        ASSERT_TRUE(
            eventually([&] { return log(instance).find("Waiting for a request!") != std::string::npos; }, 15000));
    }

    std::string log(const std::string& name) const { return Files::read(engine.tree.logs() + "/" + name + ".log"); }
    std::string pingerLogs() const { return log("QVPinger") + log("QVPinger_0"); }

    Map watched() { return engine.call({{"sysClientId", "test"}, {"sysTransName", "Watched"}, {"sysReply", "True"}}); }

    pid_t pid(const std::string& instance) const {
        return Daemon::readPidFile(engine.tree.work() + "/" + instance + ".pid");
    }

    // This counts live descendants of the test named QVPinger, other than the daemon whose pid
    // file is read: these are the pinger's pollers.
    size_t pollers() const {
        size_t n = 0;
        for (const ProcEntry& p : ProcTable::descendants(getpid()))
            if (p.alive() && p.name == "QVPinger" && p.pid != pid("QVPinger_0")) ++n;
        return n;
    }

    EngineProcess engine;
    std::vector<std::string> started;
};

TEST_F(PingerWithEngine, ADeadServletIsMarkedItsModelSuspendedAndARestartBringsBothBack) {
    ASSERT_NO_FATAL_FAILURE(engine.start());
    ASSERT_NO_FATAL_FAILURE(start("TestServlet", "TestServlet_0", servletHost));
    ASSERT_NO_FATAL_FAILURE(start("QVPinger", "QVPinger_0", pingerHost));
    EXPECT_EQ(watched()["sysResultStatus"], "0");
    EXPECT_EQ(engine.pingServlets(), std::vector<std::string>{"TestServlet_0"});
    ASSERT_TRUE(eventually([&] { return log("TestServlet_0").find("QVPoller") != std::string::npos; }, 15000))
        << pingerLogs();

    ASSERT_TRUE(Daemon::stop(pid("TestServlet_0"), SIGTERM));
    auto killed = Clock::now();
    // The wait allows 45 s, but marking must take less than 40 s from the kill.
    ASSERT_TRUE(eventually([&] { return engine.pingServlets().empty(); }, 45000)) << pingerLogs();
    EXPECT_LT(Clock::now() - killed, std::chrono::seconds(40));
    // Exactly ten retry attempts are logged before the servlet is marked offline, and no eleventh.
    EXPECT_NE(pingerLogs().find("Making next attempt No. 10\n"), std::string::npos);
    EXPECT_EQ(pingerLogs().find("Making next attempt No. 11"), std::string::npos);
    EXPECT_NE(pingerLogs().find("Servlet: TestServlet_0 on host: 127.0.0.2 on port: " +
                                std::to_string(engine.port() + 2) + " failed to respond marking as offline"),
              std::string::npos);
    EXPECT_EQ(engine.modelState("Watched"), "Suspended");
    // While Watched is suspended, the engine refuses the transaction with -1 and names the model.
    Map refused = watched();
    EXPECT_EQ(refused["sysResultStatus"], "-1");
    EXPECT_NE(refused["sysResultString"].find("Model: Watched is suspended"), std::string::npos)
        << refused["sysResultString"];

    // Registering again makes the engine send "Pinger Update".
    ASSERT_NO_FATAL_FAILURE(start("TestServlet", "TestServlet_0", servletHost));
    ASSERT_TRUE(eventually([&] { return occurrences(pingerLogs(), "service() called for Update Pinger") == 1; }, 15000))
        << pingerLogs();
    EXPECT_EQ(engine.modelState("Watched"), "Active");
    EXPECT_EQ(watched()["sysResultStatus"], "0");
    EXPECT_EQ(engine.pingServlets(), std::vector<std::string>{"TestServlet_0"});

    // A burst of registrations: every one sends an update, one poller remains.
    pid_t burst[] = {launch("TestServlet", "TestServlet_1", servletHost),
                     launch("TestServlet", "TestServlet_2", servletHost),
                     launch("TestServlet", "TestServlet_3", servletHost)};
    for (pid_t launcher : burst) EXPECT_EQ(Daemon::wait(launcher, 15000), 0);
    // Four updates are expected in all: one from the restart and one for each launch in the burst.
    ASSERT_TRUE(eventually([&] { return occurrences(pingerLogs(), "service() called for Update Pinger") == 4; }, 40000))
        << pingerLogs();
    ASSERT_TRUE(eventually([&] { return occurrences(log("QVPinger_0"), "Starting poller") == 4; }, 40000));
    EXPECT_TRUE(eventually([&] { return pollers() == 1; }, 10000));
    // The poller count is checked again after a pause, so that a second poller appearing late is
    // also caught.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(pollers(), 1u);
    EXPECT_EQ(engine.pingServlets().size(), 4u);
}

// The pinger's poller is killed, then the servlet it watched: the daemon
// starts a new poller, which still finds the servlet dead and has the
// engine mark it, within the time the first poller would have taken.
TEST_F(PingerWithEngine, AKilledPollerIsReplacedAndAServletThatDiesLaterIsStillMarked) {
    ASSERT_NO_FATAL_FAILURE(engine.start());
    ASSERT_NO_FATAL_FAILURE(start("TestServlet", "TestServlet_0", servletHost));
    ASSERT_NO_FATAL_FAILURE(start("QVPinger", "QVPinger_0", pingerHost));
    ASSERT_TRUE(eventually([&] { return log("TestServlet_0").find("QVPoller") != std::string::npos; }, 15000))
        << pingerLogs();
    ASSERT_TRUE(eventually([&] { return pollers() == 1; }, 10000));
    pid_t poller = 0;
    // Of the descendants, the one that is not the daemon is the single poller counted above.
    for (const ProcEntry& p : ProcTable::descendants(getpid()))
        if (p.alive() && p.name == "QVPinger" && p.pid != pid("QVPinger_0")) poller = p.pid;
    ASSERT_GT(poller, 0);

    // The poller is killed first, so the daemon has to notice its end and start a replacement
    // before the servlet's death can be found.
    ASSERT_EQ(kill(poller, SIGKILL), 0);
    ASSERT_TRUE(Daemon::stop(pid("TestServlet_0"), SIGTERM));
    auto killed = Clock::now();
    // The window is longer than in the first test because a replacement poller must start before
    // pinging resumes, yet marking must still take under 45 s.
    ASSERT_TRUE(eventually([&] { return engine.pingServlets().empty(); }, 60000)) << pingerLogs();
    EXPECT_LT(Clock::now() - killed, std::chrono::seconds(45));
    EXPECT_NE(pingerLogs().find("poller ended unexpectedly: process " + std::to_string(poller)), std::string::npos)
        << pingerLogs();
    EXPECT_NE(pingerLogs().find("Servlet: TestServlet_0 on host: 127.0.0.2 on port: " +
                                std::to_string(engine.port() + 2) + " failed to respond marking as offline"),
              std::string::npos);
    EXPECT_EQ(engine.modelState("Watched"), "Suspended");
    // After the replacement, exactly one poller is running.
    EXPECT_EQ(pollers(), 1u);
}

}  // namespace
