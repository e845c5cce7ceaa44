// A dead connector found by the pinger stops the files that need it, and
// its return lets them through: the real engine, QVPinger, a QVFile source
// and ChargeDesk, with a model "Charge" that reads each dropped file and
// calls ChargeDesk. The connectors run on the servlet host 127.0.0.2 and the
// pinger on 127.0.0.3, each in a UTS namespace of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>

#include "EngineProcess.h"
#include "Eventually.h"
#include "ServletHarness.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const host = "127.0.0.2";
const char* const pingerHost = "127.0.0.3";

class PingerFileChargeDesk : public testing::Test {
protected:
    void SetUp() override {
        if (!EngineProcess::servletHostsWork()) GTEST_SKIP() << "needs unshare --uts (root) for servlet hosts";
        engine.addSpec("charge.trs",
                       "Charge:\n{\n  run_method 127.0.0.2:QVFile_0.File.Get\n"
                       "  run_method 127.0.0.2:ChargeDesk_0.BillingAccount.Get\n}\n");
        source = engine.tree.root() + "/incoming";
        ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
        ServletHarness::storeParams(engine.tree.config() + "/QVFile_0.cfg", {{"Directory name", source},
                                                                             {"Source or Target S or T", "S"},
                                                                             {"Execute model", "Charge"},
                                                                             {"Polling interval", "1"}});
        engine.tree.touchLog("FileObj_0.poller.log");
        engine.tree.touchLog("QVPinger.log");
    }

    // The pinger before the engine; the rest stop with the engine.
    void TearDown() override {
        if (engine.pid > 0 && Daemon::alive(engine.pid)) {
            EXPECT_TRUE(engine.terminateServlet("QVPinger_0", pingerHost));
        }
    }

    std::string log(const std::string& name) const { return Files::read(engine.tree.logs() + "/" + name + ".log"); }
    // The launcher's first poller writes to QVPinger.log, the daemon to its own.
    std::string pingerLogs() const { return log("QVPinger") + log("QVPinger_0"); }
    pid_t pid(const std::string& instance) const {
        return Daemon::readPidFile(engine.tree.work() + "/" + instance + ".pid");
    }

    // The source removes a file only when the transaction that read it commits.
    bool consumed(const std::string& file) const {
        return eventually([&] { return !Files::exists(source + "/" + file); }, 20000);
    }

    EngineProcess engine;
    std::string source;
};

TEST_F(PingerFileChargeDesk, ADeadConnectorHoldsTheFilesUntilItRegistersAgain) {
    ASSERT_NO_FATAL_FAILURE(engine.start());
    // ChargeDesk first: the source's poller sends files as soon as it runs.
    ASSERT_NO_FATAL_FAILURE(engine.startServlet("ChargeDesk", "ChargeDesk_0", host));
    ASSERT_NO_FATAL_FAILURE(engine.startServlet("QVFile", "QVFile_0", host));
    ASSERT_NO_FATAL_FAILURE(engine.startServlet("QVPinger", "QVPinger_0", pingerHost));
    ASSERT_EQ(engine.modelState("Charge"), "Active");

    Files::write(source + "/first", "invoice 1");
    ASSERT_TRUE(consumed("first")) << log("FileObj_0.poller");
    EXPECT_TRUE(
        eventually([&] { return log("ChargeDesk_0").find("commitTransaction called") != std::string::npos; }, 5000));
    EXPECT_NE(log("ChargeDesk_0").find("Get BillingAccount in Con2"), std::string::npos);
    EXPECT_EQ(engine.pingServlets(), (std::vector<std::string>{"ChargeDesk_0", "QVFile_0"}));
    const std::string port = engine.ask("List Ping Servlets")["sysServletPort0"];
    ASSERT_TRUE(eventually([&] { return log("ChargeDesk_0").find("QVPoller") != std::string::npos; }, 15000))
        << pingerLogs();

    // No file waits while ChargeDesk is down, so only the pinger can find it dead.
    ASSERT_TRUE(Daemon::stop(pid("ChargeDesk_0"), SIGTERM));
    auto killed = Clock::now();
    ASSERT_TRUE(eventually([&] { return engine.pingServlets() == std::vector<std::string>{"QVFile_0"}; }, 45000))
        << pingerLogs();
    EXPECT_LT(Clock::now() - killed, std::chrono::seconds(40));
    EXPECT_NE(pingerLogs().find("Servlet: ChargeDesk_0 on host: 127.0.0.2 on port: " + port +
                                " failed to respond marking as offline"),
              std::string::npos);
    EXPECT_EQ(engine.modelState("Charge"), "Suspended");

    Files::write(source + "/second", "invoice 2");
    ASSERT_TRUE(eventually(
        [&] {
            return log("FileObj_0.poller").find("FileObj::Poller() - Model: Charge is suspended") != std::string::npos;
        },
        10000))
        << log("FileObj_0.poller");
    EXPECT_EQ(Files::read(source + "/second"), "invoice 2");
    EXPECT_FALSE(Files::list(engine.tree.failed()).empty());

    // Registering again makes the engine send "Pinger Update", and the
    // pinger's new poller pings the instance again.
    const size_t pingsBefore = occurrences(log("ChargeDesk_0"), "QVPoller");
    ASSERT_NO_FATAL_FAILURE(engine.startServlet("ChargeDesk", "ChargeDesk_0", host));
    EXPECT_EQ(engine.modelState("Charge"), "Active");
    EXPECT_TRUE(consumed("second")) << log("FileObj_0.poller");
    EXPECT_EQ(engine.pingServlets(), (std::vector<std::string>{"ChargeDesk_0", "QVFile_0"}));
    EXPECT_TRUE(eventually([&] { return occurrences(pingerLogs(), "service() called for Update Pinger") == 1; }, 15000))
        << pingerLogs();
    EXPECT_TRUE(eventually([&] { return occurrences(log("ChargeDesk_0"), "QVPoller") > pingsBefore; }, 20000))
        << pingerLogs();
}

}  // namespace
