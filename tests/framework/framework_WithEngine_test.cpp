// The contract between the real engine and a real servlet built on the
// framework: registration (also when the servlet starts first), a request
// the engine forwards, and the end of the servlet when the engine stops.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>

#include "Daemon.h"
#include "Eventually.h"
#include "Files.h"
#include "PortBlock.h"
#include "RawClient.h"
#include "ServletHarness.h"
#include "TempTree.h"

namespace {

using Map = std::map<std::string, std::string>;

bool waitForText(const std::string& path, const std::string& text, int timeoutMs = 15000) {
    return eventually([&] { return Files::read(path).find(text) != std::string::npos; }, timeoutMs);
}

TEST(ServletWithEngine, AServletStartedFirstRegistersServesThroughTheEngineAndEndsWithIt) {
    TempTree tree({"TestServlet_0.log"});
    PortBlock ports;
    Daemon::Env env = tree.env(ports.base());
    const std::string out = tree.root() + "/servlet.out";
    const std::string pidFile = tree.work() + "/TestServlet_0.pid";

    // The servlet runs under a host name the engine can connect to.
    pid_t launcher = Daemon::start(
        "/usr/bin/unshare",
        {"--uts", "/bin/sh", "-c", "hostname \"$0\" && exec \"$1\"", "127.0.0.1", Daemon::binPath("TestServlet")}, env,
        tree.work(), out);
    ASSERT_TRUE(waitForText(out, "No Engine found"));

    Daemon::Result engine = Daemon::run(Daemon::binPath("engine"), {}, env, tree.work());
    ASSERT_EQ(engine.exitCode, 0) << engine.out << engine.err;
    ASSERT_TRUE(Daemon::waitForFile(tree.work() + "/engine.pid"));
    pid_t enginePid = Daemon::readPidFile(tree.work() + "/engine.pid");

    int status = Daemon::wait(launcher, 15000);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Files::read(out);
    ASSERT_TRUE(Daemon::waitForFile(pidFile));
    pid_t servlet = Daemon::readPidFile(pidFile);
    const std::string log = tree.logs() + "/TestServlet_0.log";
    ASSERT_TRUE(waitForText(log, "Waiting for a request! on port: " + std::to_string(ports.port(1))));
    EXPECT_NE(Files::read(tree.logs() + "/engine.log").find("Registered >TestServlet_0< OK"), std::string::npos);
    EXPECT_TRUE(semaphoreSetsAre(5));  // the engine's three counters, the servlet's two

    RawClient client(ports.base());
    client.send(Map{{"sysClientId", "console"},
                    {"sysRequest", "Get Servlet Spec"},
                    {"sysServletName", "TestServlet_0"},
                    {"sysServletHostName", "127.0.0.1"},
                    {"sysReply", "True"}});
    Map spec = client.readMap(15000);
    EXPECT_EQ(spec["Field0"], "127.0.0.1:TestServlet_0.Account.balance") << Files::read(log);
    EXPECT_EQ(spec["Method6"], "127.0.0.1:TestServlet_0.Ledger.Get");
    EXPECT_EQ(spec["sysParamDisplay1"], "False");

    // The engine tells every live servlet to terminate when it stops.
    ASSERT_TRUE(Daemon::stop(enginePid, SIGTERM, 15000));
    EXPECT_TRUE(Daemon::waitGone(servlet, 15000));
    EXPECT_TRUE(Daemon::waitForFileGone(pidFile));
    EXPECT_NE(Files::read(log).find(" RECEIVED TERMINATE REQUEST"), std::string::npos);
    EXPECT_TRUE(semaphoreSetsAre(0));
}

}  // namespace
