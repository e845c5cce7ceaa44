// The engine's orderly stop (SIGTERM) while a transaction is held in a
// servlet: a QVFile source offers a file whose model then calls a second
// servlet, which is stopped (SIGSTOP) so that the transaction waits in it.
// The engine is told to stop; once it accepts no more requests the servlet
// goes on (SIGCONT), well within the engine's bound. The transaction ends
// as if no stop had come: the file arrives once and leaves the source, one
// completed transaction and no failed one; then, with everything started
// again, nothing is sent again.
//
// The second servlet is a QVFile target (the model copies the file) or the
// database connector on SQLite, whose "Set" inserts a row and commits at
// once (the file is loaded into a table).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>

#include "ConnectorProcess.h"
#include "EngineProcess.h"
#include "Eventually.h"
#include "ListenQueue.h"
#include "ServletHarness.h"

namespace {

using Map = std::map<std::string, std::string>;

// The connector registers under this host too: one host, so no two
// instances are given one port.
const char* const servletHost = "127.0.0.1";

enum class Target { FileCopy, DatabaseSet };

void PrintTo(Target t, std::ostream* os) { *os << (t == Target::FileCopy ? "FileCopy" : "DatabaseSet"); }

class EngineStopDrains : public ::testing::TestWithParam<Target> {
protected:
    void SetUp() override {
        const std::string why = ConnectorProcess::unavailable("sqlite");
        if (!why.empty()) GTEST_SKIP() << why;
        engine.tree.touchLog("FileObj_0.poller.log");
        src = directory("src");
        dst = directory("dst");
        ServletHarness::storeParams(engine.tree.config() + "/QVFile_0.cfg", {{"Directory name", src},
                                                                             {"Source or Target S or T", "S"},
                                                                             {"Execute model", "Deliver"},
                                                                             {"Polling interval", "1"}});
        ServletHarness::storeParams(engine.tree.config() + "/QVFile_1.cfg",
                                    {{"Directory name", dst}, {"Source or Target S or T", "T"}});
        if (GetParam() == Target::DatabaseSet)
            connector = std::make_unique<ConnectorProcess>(engine.tree, engine.env, "sqlite");
        engine.addSpec("deliver.trs",
                       std::string("Deliver:\n{\n  run_method 127.0.0.1:QVFile_0.File.Get\n") +
                           (GetParam() == Target::FileCopy ? "  run_method 127.0.0.1:QVFile_1.File.Set\n"
                                                           : "  run_method 127.0.0.1:OciConnector_0.ITEMS.Set\n") +
                           "}\n");
    }

    void TearDown() override {
        if (held > 0 && Daemon::alive(held)) kill(held, SIGCONT);
        if (connector && connector->daemonPid() > 0 && Daemon::alive(connector->daemonPid())) connector->terminate();
        if (engine.pid > 0 && Daemon::alive(engine.pid)) engine.stop();
    }

    std::string directory(const std::string& name) {
        const std::string path = engine.tree.root() + "/" + name;
        mkdir(path.c_str(), 0755);
        return path;
    }

    // Starts (or starts again) a QVFile instance from its stored parameters
    // and waits until it has registered.
    void startFile(const std::string& instance) {
        pid_t launcher = engine.launchServlet("QVFile", instance, servletHost);
        const int status = Daemon::wait(launcher, 15000);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Files::read(engine.servletOutFile(instance));
    }

    // The engine, the target and the source, in that order.
    void startAll() {
        ASSERT_NO_FATAL_FAILURE(engine.start());
        if (GetParam() == Target::FileCopy) {
            ASSERT_NO_FATAL_FAILURE(startFile("QVFile_1"));
        } else {
            ASSERT_NO_FATAL_FAILURE(connector->start());
        }
        ASSERT_NO_FATAL_FAILURE(startFile("QVFile_0"));
    }

    void configureDatabase() {
        if (GetParam() != Target::DatabaseSet) return;
        ASSERT_EQ(connector->setParam("Login", "qv")["sysResultStatus"], "0") << connector->out();
        ASSERT_EQ(connector->setParam("Password", "secret")["sysOpResult"], "Connected to database OK ")
            << connector->out();
        ASSERT_EQ(
            connector->setParam("Set sql statement", "insert into ITEMS values (1, 'delivered', 1)")["sysResultStatus"],
            "0");
    }

    int targetPort() const {
        if (GetParam() == Target::DatabaseSet) return connector->port();
        const std::string key = "Waiting for a request! on port: ";
        const std::string log = Files::read(engine.servletLogFile("QVFile_1"));
        const size_t at = log.find(key);
        return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + key.size());
    }
    pid_t targetPid() const {
        return GetParam() == Target::FileCopy ? Daemon::readPidFile(engine.tree.work() + "/QVFile_1.pid")
                                              : connector->daemonPid();
    }

    // The file's delivery as the target holds it: copies in the target
    // directory, or rows in the table.
    std::string delivered() const {
        if (GetParam() == Target::FileCopy) return Files::exists(dst + "/f") ? Files::read(dst + "/f") : "";
        return connector->sql("select count(*) from ITEMS");
    }
    std::string deliveredOnce() const { return GetParam() == Target::FileCopy ? "payload" : "1\n"; }

    size_t recordsIn(const std::string& area) const {
        size_t n = 0;
        for (const std::string& name : Files::list(area))
            if (name.size() > 6 && name.compare(name.size() - 6, 6, "-0.prs") == 0) ++n;
        return n;
    }
    bool engineRefusesConnections() const {
        try {
            RawClient probe(engine.port());
            return false;
        } catch (const std::exception&) {
            return true;
        }
    }
    std::string pollerLog() const { return Files::read(engine.tree.logs() + "/FileObj_0.poller.log"); }

    // Everything is as one delivery leaves it.
    void expectDeliveredOnce() {
        EXPECT_EQ(delivered(), deliveredOnce());
        EXPECT_FALSE(Files::exists(src + "/f"));
        EXPECT_EQ(recordsIn(engine.tree.auditTrail()), 1u);
        EXPECT_EQ(recordsIn(engine.tree.failed()), 0u);
        EXPECT_TRUE(Files::list(engine.tree.inProgress()).empty());
    }

    EngineProcess engine;
    std::unique_ptr<ConnectorProcess> connector;
    std::string src, dst;
    pid_t held = -1;  // the servlet stopped, until it goes on
};

TEST_P(EngineStopDrains, ATransactionHeldInAServletEndsOnceAndNothingIsSentAgain) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    ASSERT_NO_FATAL_FAILURE(configureDatabase());
    const int port = targetPort();
    ASSERT_GT(port, 0);
    held = targetPid();
    ASSERT_GT(held, 0);
    ASSERT_EQ(kill(held, SIGSTOP), 0);
    Files::write(src + "/f", "payload");
    // The transaction's call waits in the stopped servlet's accept queue.
    ASSERT_TRUE(eventually([&] { return ListenQueue::waiting(port) >= 1; }, 30000)) << pollerLog();

    ASSERT_EQ(kill(engine.pid, SIGTERM), 0);
    EXPECT_TRUE(eventually([&] { return engineRefusesConnections(); }, 10000)) << "the engine still accepts";
    ASSERT_EQ(kill(held, SIGCONT), 0);
    held = -1;
    ASSERT_TRUE(Daemon::waitGone(engine.pid, 30000)) << engine.log();
    EXPECT_TRUE(engine.log().find("Stopping: every request child has ended") != std::string::npos) << engine.log();
    EXPECT_TRUE(engine.log().find("Stopping: cut") == std::string::npos) << engine.log();
    expectDeliveredOnce();

    // The engine's "Terminate" reached every servlet after the transaction.
    for (const char* instance : {"QVFile_0", "QVFile_1"}) {
        const pid_t pid = Daemon::readPidFile(engine.tree.work() + "/" + instance + ".pid");
        if (pid > 0) {
            EXPECT_TRUE(Daemon::waitGone(pid, ServletHarness::kStopWaitMs)) << instance;
        }
    }
    if (connector) {
        EXPECT_TRUE(eventually([&] { return connector->daemonPid() <= 0; }, 30000)) << connector->out();
    }

    // Everything again: a few polling cycles send nothing.
    ASSERT_NO_FATAL_FAILURE(startAll());
    const size_t cycles = occurrences(pollerLog(), "Polling...");
    ASSERT_TRUE(eventually([&] { return occurrences(pollerLog(), "Polling...") >= cycles + 3; }, 30000)) << pollerLog();
    expectDeliveredOnce();
}

// Held past the engine's bound, the transaction is cut: the engine logs its
// id and goes on to terminate the servlets.
TEST_P(EngineStopDrains, ATransactionHeldPastTheBoundIsLoggedAsCut) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    ASSERT_NO_FATAL_FAILURE(configureDatabase());
    const int port = targetPort();
    held = targetPid();
    ASSERT_GT(held, 0);
    ASSERT_EQ(kill(held, SIGSTOP), 0);
    Files::write(src + "/f", "payload");
    ASSERT_TRUE(eventually([&] { return ListenQueue::waiting(port) >= 1; }, 30000)) << pollerLog();
    std::string id;
    for (const std::string& name : Files::list(engine.tree.inProgress()))
        if (name.size() > 6 && name.compare(name.size() - 6, 6, "-0.prs") == 0) id = name.substr(0, name.size() - 6);
    ASSERT_FALSE(id.empty());

    const auto stopAsked = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(engine.pid, SIGTERM), 0);
    ASSERT_TRUE(engine.waitForLog("Stopping: cut transaction " + id + " (child ", 30000)) << engine.log();
    // The engine keeps the bound itself: a margin for its log lines, not
    // stretched for a busy machine.
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopAsked);
    EXPECT_GE(took, std::chrono::milliseconds(9500)) << took.count() << " ms";
    EXPECT_LE(took, std::chrono::seconds(10 + 3)) << took.count() << " ms";
    EXPECT_NE(engine.log().find("Stopping: 1 children still running after 10 seconds"), std::string::npos)
        << engine.log();
    ASSERT_EQ(kill(held, SIGCONT), 0);
    held = -1;
    EXPECT_TRUE(Daemon::waitGone(engine.pid, 30000)) << engine.log();
}

INSTANTIATE_TEST_SUITE_P(Targets, EngineStopDrains, ::testing::Values(Target::FileCopy, Target::DatabaseSet),
                         [](const ::testing::TestParamInfo<Target>& info) {
                             return std::string(info.param == Target::FileCopy ? "FileCopy" : "DatabaseSet");
                         });

}  // namespace
