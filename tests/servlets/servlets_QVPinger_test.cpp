// The pinger through real processes: the QVPinger daemon runs in a
// temporary tree behind a fake engine that hands it a scripted ping list,
// and fake servlets answer (or do not answer) its pings.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <set>
#include <thread>
#include <unistd.h>

#include "Eventually.h"
#include "Files.h"
#include "IpcGuard.h"
#include "ProcTable.h"
#include "ServletHarness.h"

namespace {

using Map = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

struct Listed {
    std::string instance;
    int port;
};

// A "List Ping Servlets" reply naming `entries` on this machine.
Map pingList(const std::vector<Listed>& entries) {
    Map m;
    for (size_t i = 0; i < entries.size(); ++i) {
        m["sysServletInstanceName" + std::to_string(i)] = entries[i].instance;
        m["sysServletHost" + std::to_string(i)] = "127.0.0.1";
        m["sysServletPort" + std::to_string(i)] = std::to_string(entries[i].port);
    }
    return m;
}

class Pinger : public testing::Test {
protected:
    Pinger() : s("QVPinger") { s.tree.touchLog("QVPinger.log"); }

    // The engine answers registration, then `script` connection by
    // connection (the initial list first), then `otherwise`.
    void start(std::vector<FakePeer::Conn> script = {}, FakePeer::Conn otherwise = FakePeer::reply(),
               const Map& env = {}) {
        script.insert(script.begin(), FakePeer::reply(s.registrationReply()));
        s.engine = std::make_unique<FakePeer>(s.ports.base(), script, otherwise);
        if (outputToClosedPipe) {
            // The shell ends once both have: the launcher, and the reader
            // of its standard output, which reads nothing.
            Daemon::Env e = s.env();
            for (const auto& [k, v] : env) e[k] = v;
            s.launcher = Daemon::start("/bin/sh", {"-c", "\"$0\" | /bin/true", Daemon::binPath(s.program)}, e,
                                       s.tree.work(), s.outPath());
        } else {
            s.startServlet({}, env);
        }
        ASSERT_TRUE(s.waitDaemon()) << s.output() << startLog();
    }

    void TearDown() override {
        if (s.daemon > 0 && Daemon::alive(s.daemon)) {
            EXPECT_EQ(s.terminate()["sysResultStatus"], "0");
        }
        EXPECT_TRUE(s.daemonGone());
        EXPECT_TRUE(eventually([&] { return pollers().empty(); }, 5000));
        EXPECT_FALSE(Files::exists(s.pidPath()));
        EXPECT_TRUE(semaphoreSetsAre(0));
    }

    // Log of the launcher and of the poller it started.
    std::string startLog() const { return Files::read(s.tree.logs() + "/QVPinger.log"); }
    std::string logs() const { return startLog() + s.log(); }

    // Running pinger processes other than the daemon: pollers, and for a
    // moment a request child.
    std::vector<pid_t> pollers() const {
        std::vector<pid_t> out;
        for (const ProcEntry& p : ProcTable::descendants(getpid()))
            if (p.alive() && p.name == "QVPinger" && p.pid != s.daemon && p.pid != s.launcher) out.push_back(p.pid);
        return out;
    }

    bool onePoller() {
        return eventually([&] { return pollers().size() == 1; }, 10000);
    }

    // The messages the engine received with this sysRequest.
    std::vector<Map> engineGot(const std::string& request) const {
        std::vector<Map> out;
        for (const Map& m : s.engine->maps())
            if (m.count("sysRequest") && m.at("sysRequest") == request) out.push_back(m);
        return out;
    }

    Map pingerUpdate(const std::string& reply = "True") {
        return s.request(
            {{"sysRequest", "Pinger Update"}, {"sysClientId", "Engine"}, {"sysDebug", "True"}, {"sysReply", reply}},
            30000);
    }

    ServletHarness s;
    // Start the pinger with its standard output a pipe nobody reads.
    bool outputToClosedPipe = false;
};

TEST_F(Pinger, DescribesItselfAsAPingerWithOneObjectAndNoParameters) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(s.engine->waitForMaps(2));
    EXPECT_EQ(s.engine->maps()[0]["sysServletType"], "4");
    EXPECT_EQ(s.engine->maps()[0]["sysServletTypeName"], "QVPinger");
    EXPECT_EQ(s.engine->maps()[1], (Map{{"sysRequest", "List Ping Servlets"},
                                        {"sysClientId", "QVPinger"},
                                        {"sysDebug", "True"},
                                        {"sysReply", "True"},
                                        {"sysTimeout", "10"}}));

    Map spec =
        s.request({{"sysClientId", "engine"}, {"sysRequest", "Get Servlet Spec"}, {"sysServletName", "QVPinger_0"}});
    const std::string host = s.request({{"sysClientId", "engine"}, {"sysRequest", "Ping"}})["sysRepyingHost"];
    EXPECT_EQ(spec["Method0"], host + ":QVPinger_0.Pinger.Get");
    EXPECT_EQ(spec["Method1"], host + ":QVPinger_0.Pinger.Set");
    EXPECT_EQ(spec.count("Method2") + spec.count("Field0") + spec.count("sysConfigParamName0"), 0u);

    for (const char* method : {"Get", "Set"}) {
        Map reply = s.request({{"sysClientId", "engine"}, {"sysObject", "Pinger"}, {"sysMethod", method}});
        EXPECT_EQ(reply.count("sysResultStatus"), 0u) << method << ": " << reply["sysResultString"];
    }
    // A request child writes its log after its reply.
    EXPECT_TRUE(eventually([&] { return occurrences(s.log(), "Pinger::Set() - call received") == 1; }, 5000));

    // Nothing to configure, so a secret sent to it is refused and never logged.
    Map set = s.request({{"sysClientId", "console"},
                         {"sysRequest", "Set Param"},
                         {"sysDebug", "True"},
                         {"sysParamName", "Password"},
                         {"sysParamValue", "s3cr3t-value"}});
    EXPECT_EQ(set["sysResultStatus"], "-1");
    EXPECT_EQ(set["sysResultString"], "ERR: sysRequest() - Password is not a configurable parameter");
    Map values = s.request({{"sysClientId", "console"}, {"sysRequest", "Get Config Values"}});
    EXPECT_EQ(values.count("sysConfigParamName0"), 0u);
    EXPECT_EQ(logs().find("s3cr3t-value"), std::string::npos);
}

struct ReplyCase {
    const char* name;
    PeerAnswer answer;
    bool reported;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class PingReply : public Pinger, public testing::WithParamInterface<ReplyCase> {};

// The fake servlet is listed once; a reported one vanishes from the list
// the engine gives after the report.
TEST_P(PingReply, IsCountedAliveOrReported) {
    const ReplyCase& c = GetParam();
    FakePeer servlet(s.ports.port(2), {c.answer});
    const Map listed = pingList({{"Watched_0", servlet.port()}});
    ASSERT_NO_FATAL_FAILURE(
        start({FakePeer::reply(listed)}, FakePeer::reply(pingList({})), {{"QVPINGER_PING_DEADLINE", "2"}}));

    ASSERT_TRUE(servlet.waitForMaps(1));
    EXPECT_EQ(servlet.maps()[0], (Map{{"sysRequest", "Ping"},
                                      {"sysClientId", "QVPoller"},
                                      {"sysPingedServlet", "Watched_0"},
                                      {"sysDebug", "True"},
                                      {"sysReply", "True"}}));
    if (c.reported) {
        ASSERT_TRUE(eventually([&] { return engineGot("List Ping Servlets").size() == 2; }, 15000)) << logs();
        std::vector<Map> marks = engineGot("Mark Servlet Unavailable");
        ASSERT_EQ(marks.size(), 1u);
        EXPECT_EQ(marks[0], (Map{{"sysRequest", "Mark Servlet Unavailable"},
                                 {"sysHostName", "127.0.0.1"},
                                 {"sysInstanceName", "Watched_0"},
                                 {"sysClientId", "QVPoller"},
                                 {"sysDebug", "True"},
                                 {"sysReply", "True"},
                                 {"sysTimeout", "10"}}));
        EXPECT_NE(logs().find("Servlet: Watched_0 on host: 127.0.0.1 on port: " + std::to_string(servlet.port()) +
                              " failed to respond marking as offline"),
                  std::string::npos);
    } else {
        // Pinged again in the next cycle, never reported.
        ASSERT_TRUE(servlet.waitForMaps(2, 15000)) << logs();
        EXPECT_TRUE(engineGot("Mark Servlet Unavailable").empty());
    }
    EXPECT_NE(logs().find("Replied OK... Watched_0"), std::string::npos);
    // On standard output, whole, and not in the log.
    const std::string block = "Pinging... servlet: \nServlet instance  : Watched_0\nHost              : 127.0.0.1\n" +
                              std::string("Port              : ") + std::to_string(servlet.port()) + "\n";
    EXPECT_NE(s.output().find(block), std::string::npos) << s.output();
    EXPECT_EQ(logs().find("Pinging..."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Answers, PingReply,
                         testing::Values(ReplyCase{"live", FakePeer::reply({{"sysPing", "Live"}}), false},
                                         ReplyCase{"withoutStatus", FakePeer::reply(), false},
                                         ReplyCase{"emptyReply", FakePeer::replyOnly({}), false},
                                         ReplyCase{"closedWithoutReply", FakePeer::close(), false},
                                         ReplyCase{"failed", FakePeer::reply({{"sysResultStatus", "-1"}}), true},
                                         ReplyCase{"acceptedNeverAnswered", FakePeer::silent(), true}),
                         [](const testing::TestParamInfo<ReplyCase>& i) { return std::string(i.param.name); });

TEST_F(Pinger, AfterAReportTheWalkGoesOnWithTheNextIndexOfTheNewList) {
    // One fake servlet plays all three instances; only the first ping fails.
    FakePeer servlet(s.ports.port(2), {FakePeer::reply({{"sysResultStatus", "-1"}})}, FakePeer::reply());
    const int port = servlet.port();
    ASSERT_NO_FATAL_FAILURE(
        start({FakePeer::reply(pingList({{"A_0", port}, {"B_0", port}, {"C_0", port}})), FakePeer::reply()},
              FakePeer::reply(pingList({{"B_0", port}, {"C_0", port}}))));
    ASSERT_TRUE(servlet.waitForMaps(4, 20000)) << logs();
    std::vector<std::string> pinged;
    for (const Map& m : servlet.maps()) pinged.push_back(m.at("sysPingedServlet"));
    pinged.resize(4);
    EXPECT_EQ(pinged, (std::vector<std::string>{"A_0", "C_0", "B_0", "C_0"}));
    EXPECT_EQ(s.engine->maps()[2]["sysRequest"], "Mark Servlet Unavailable");
    EXPECT_EQ(s.engine->maps()[2]["sysInstanceName"], "A_0");
    EXPECT_EQ(s.engine->maps()[3]["sysRequest"], "List Ping Servlets");
    EXPECT_NE(logs().find("Refreshing list...\n"), std::string::npos);
}

TEST_F(Pinger, AStopDuringRetriesEndsThemAndStillReportsTheInstance) {
    // Nothing listens on port(3).
    ASSERT_NO_FATAL_FAILURE(start({}, FakePeer::reply(pingList({{"Gone_0", s.ports.port(3)}}))));
    ASSERT_TRUE(eventually([&] { return logs().find("Making next attempt No. 1\n") != std::string::npos; }, 10000));
    EXPECT_EQ(pingerUpdate()["sysResultStatus"], "0");
    EXPECT_EQ(startLog().find("Making next attempt No. 3\n"), std::string::npos) << startLog();
    ASSERT_GE(s.engine->maps().size(), 4u);
    // Reported by the stopping poller, before the update fetched its list.
    EXPECT_EQ(s.engine->maps()[2]["sysRequest"], "Mark Servlet Unavailable");
    EXPECT_EQ(s.engine->maps()[2]["sysInstanceName"], "Gone_0");
    EXPECT_EQ(s.engine->maps()[3]["sysRequest"], "List Ping Servlets");
    EXPECT_EQ(occurrences(startLog(), "Refreshing list..."), 0u);
    EXPECT_NE(startLog().find("Pinger Poller terminated"), std::string::npos);
}

TEST_F(Pinger, ABurstOfUpdatesLeavesOnePoller) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(onePoller());
    // Acknowledged at once, so each update reaches the daemon while the
    // poller that the one before started may not have run yet.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pingerUpdate("False")["sysResultStatus"], "0");
    ASSERT_TRUE(eventually([&] { return occurrences(logs(), "Starting poller") == 5; }, 40000)) << logs();
    EXPECT_TRUE(onePoller());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(pollers().size(), 1u);
    EXPECT_EQ(occurrences(s.log(), "Poller stopped!"), 4u) << s.log();
    EXPECT_EQ(occurrences(logs(), "Pinger Poller terminated"), 4u);

    // Only "Pinger Update" restarts it: other commands reach service too.
    Map halt = s.request({{"sysClientId", "console"}, {"sysRequest", "Set Run State"}, {"sysState", "Halt"}});
    EXPECT_EQ(halt["sysResultStatus"], "0");
    EXPECT_EQ(occurrences(logs(), "Starting poller"), 5u);
}

TEST_F(Pinger, APollerKeepsOnlyItsLogAndOutputOpen) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(pingerUpdate()["sysResultStatus"], "0");
    // Logged once the new poller has let go of what it inherited; a child
    // seen before then still holds the daemon's descriptors.
    ASSERT_TRUE(eventually([&] { return occurrences(s.log(), "Servlet::init() - Forking off") == 1; }, 10000));
    ASSERT_TRUE(onePoller());
    const pid_t poller = pollers()[0];
    const std::string fds = "/proc/" + std::to_string(poller) + "/fd";
    // Neither the listening socket nor the connection that asked for it
    // (the new poller closes them first thing, which may take a moment).
    const std::vector<std::string> onlyStandard{"0", "1", "2"};
    EXPECT_TRUE(eventually([&] { return Files::list(fds) == onlyStandard; }, 5000)) << Files::list(fds).size();
    char target[512] = {};
    for (const auto& [fd, path] : {std::pair{"1", s.outPath()}, std::pair{"2", s.logPath()}}) {
        ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(target, static_cast<size_t>(n)), path) << fd;
    }
}

// Every block after the first few goes to a pipe whose reader has gone: the
// write fails, and the daemon and the same poller go on pinging.
TEST_F(Pinger, AClosedPipeOnStandardOutputCostsOnlyTheBlocks) {
    FakePeer servlet(s.ports.port(2), {}, FakePeer::reply());
    outputToClosedPipe = true;
    ASSERT_NO_FATAL_FAILURE(start({FakePeer::reply(pingList({{"Watched_0", servlet.port()}}))},
                                  FakePeer::reply(pingList({{"Watched_0", servlet.port()}}))));
    // The launcher and the pipe's reader have ended.
    ASSERT_TRUE(onePoller());
    const pid_t poller = pollers()[0];
    const size_t pinged = servlet.maps().size();
    ASSERT_TRUE(servlet.waitForMaps(pinged + 2, 30000)) << logs();
    EXPECT_TRUE(Daemon::alive(s.daemon));
    EXPECT_EQ(pollers(), std::vector<pid_t>{poller});
    EXPECT_EQ(logs().find("poller ended unexpectedly"), std::string::npos) << logs();
}

struct EndCase {
    const char* name;
    const char* host;  // of the listed servlet
    bool killed;       // else it ends by itself: its list names a host that cannot be resolved
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class PollerEnd : public Pinger, public testing::WithParamInterface<EndCase> {};

// A poller that ends without being asked is logged by its daemon, which
// starts a new one on a fresh list one polling interval later.
TEST_P(PollerEnd, IsLoggedAndANewPollerStarts) {
    const EndCase& c = GetParam();
    FakePeer servlet(s.ports.port(2), {}, FakePeer::reply());
    Map listed = pingList({{"Watched_0", servlet.port()}});
    listed["sysServletHost0"] = c.host;
    ASSERT_NO_FATAL_FAILURE(start({FakePeer::reply(listed)}, FakePeer::reply(listed)));
    std::string ended = "poller ended unexpectedly: process ";
    pid_t first = 0;
    if (c.killed) {
        ASSERT_TRUE(onePoller());
        first = pollers()[0];
        ASSERT_TRUE(servlet.waitForMaps(1));
        ASSERT_EQ(kill(first, SIGKILL), 0);
        ended += std::to_string(first) + " ended without being asked to stop; a new poller starts in 5 seconds";
    }
    ASSERT_TRUE(eventually([&] { return logs().find(ended) != std::string::npos; }, 15000)) << logs();
    ASSERT_TRUE(eventually([&] { return occurrences(s.log(), "Starting poller") >= 1; }, 20000)) << logs();
    EXPECT_NE(s.log().find("service() called for Update Pinger"), std::string::npos);
    EXPECT_NE(s.log().find("Poller ended without acknowledging its stop"), std::string::npos) << s.log();
    EXPECT_GE(engineGot("List Ping Servlets").size(), 2u);
    if (c.killed) {
        ASSERT_TRUE(onePoller());
        EXPECT_NE(pollers()[0], first);
        const size_t pinged = servlet.maps().size();
        EXPECT_TRUE(servlet.waitForMaps(pinged + 1, 15000));
    } else {
        // Each new poller fails in turn and is started again.
        EXPECT_TRUE(eventually([&] { return occurrences(logs(), "poller ended unexpectedly") >= 2; }, 20000));
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, PollerEnd,
                         testing::Values(EndCase{"killed", "127.0.0.1", true}, EndCase{"failedInside", "", false}),
                         [](const testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

TEST_F(Pinger, AKilledPollerDoesNotStopItsDaemon) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(onePoller());
    const pid_t poller = pollers()[0];
    ASSERT_EQ(kill(poller, SIGTERM), 0);
    ASSERT_TRUE(eventually([&] { return pollers().empty(); }, 5000));
    // The framework's two sets and the poller flag's: the poller took none away.
    EXPECT_TRUE(semaphoreSetsAre(3));

    EXPECT_EQ(s.request({{"sysClientId", "t"}, {"sysRequest", "Ping"}})["sysPing"], "Live");
    auto asked = Clock::now();
    EXPECT_EQ(pingerUpdate()["sysResultStatus"], "0");
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(5));
    EXPECT_NE(s.log().find("Poller ended without acknowledging its stop"), std::string::npos) << s.log();
    EXPECT_TRUE(onePoller());
}

// A SIGTERM ends the daemon alone: the poller keeps pinging until a signal
// of its own ends it. Only "Terminate" removes the poller flag's set, which
// the poller went on using.
TEST_F(Pinger, ASigtermEndsTheDaemonAloneAndItsPollerGoesOnPinging) {
    FakePeer servlet(s.ports.port(2), {}, FakePeer::reply());
    const std::set<int> others = IpcGuard::semaphoreSetIds();
    ASSERT_NO_FATAL_FAILURE(start({FakePeer::reply(pingList({{"Watched_0", servlet.port()}}))}));
    ASSERT_TRUE(onePoller());
    const pid_t poller = pollers()[0];
    ASSERT_TRUE(servlet.waitForMaps(1));
    ASSERT_EQ(kill(s.daemon, SIGTERM), 0);
    ASSERT_TRUE(s.daemonGone());

    const size_t pinged = servlet.maps().size();
    EXPECT_TRUE(servlet.waitForMaps(pinged + 2, 30000)) << logs();
    EXPECT_EQ(pollers(), std::vector<pid_t>{poller});
    ASSERT_EQ(kill(poller, SIGTERM), 0);
    EXPECT_TRUE(eventually([&] { return pollers().empty(); }, 5000));
    IpcGuard::removeSemaphoreSetsBut(others);
}

TEST_F(Pinger, APeerThatNeverAnswersDoesNotHoldTheStop) {
    FakePeer servlet(s.ports.port(2), {FakePeer::silent()});
    ASSERT_NO_FATAL_FAILURE(start({FakePeer::reply(pingList({{"Hung_0", servlet.port()}}))}));
    ASSERT_TRUE(servlet.waitForMaps(1));
    auto asked = Clock::now();
    Map reply = s.request({{"sysClientId", "test"}, {"sysRequest", "Terminate"}, {"sysReply", "True"}}, 30000);
    EXPECT_EQ(reply["sysResultStatus"], "0");
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(20));
    EXPECT_TRUE(s.daemonGone());
    EXPECT_NE(s.log().find("Poller did not stop within 10 seconds: killing it"), std::string::npos) << s.log();
    EXPECT_TRUE(engineGot("Mark Servlet Unavailable").empty());
}

// An engine that takes the update's list request and never answers (as
// one does while it shuts down, waiting for this daemon's answer to its
// "Terminate"): the daemon gives up on the list and serves again.
TEST_F(Pinger, AnEngineThatNeverSendsTheListDoesNotHoldTheDaemon) {
    ASSERT_NO_FATAL_FAILURE(start({FakePeer::reply(pingList({})), FakePeer::silent()}));
    ASSERT_TRUE(onePoller());
    EXPECT_EQ(pingerUpdate("False")["sysResultStatus"], "0");
    ASSERT_TRUE(s.engine->waitForMaps(3, 15000));
    auto asked = Clock::now();
    EXPECT_EQ(s.request({{"sysClientId", "t"}, {"sysRequest", "Ping"}}, 30000)["sysPing"], "Live");
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(15));
    EXPECT_NE(s.log().find("Servlet::init() - QVPinger - Cannot get list of Servlets to Ping from engine"),
              std::string::npos)
        << s.log();
    EXPECT_TRUE(onePoller());
}

TEST(PingerStart, WithoutItsLogFileTheNoteGoesToTheStandardErrorItStartedWith) {
    ServletHarness s("QVPinger");
    s.startEngine();
    s.startServlet();
    ASSERT_TRUE(s.waitDaemon()) << s.output();
    EXPECT_NE(
        s.output().find("--------------------------------------\n**NOTE**\nLog file for servlet " + s.tree.logs() +
                        "/QVPinger.log\nOr file has wrong permissions\n"
                        "All errors will be redirected to null device\n"),
        std::string::npos)
        << s.output();
    // Registration is logged after the note, so it went to the null device.
    EXPECT_EQ(s.output().find("Registered Servlet with Engine OK"), std::string::npos);
    EXPECT_EQ(s.terminate()["sysResultStatus"], "0");
    EXPECT_TRUE(semaphoreSetsAre(0));
}

}  // namespace
