// The engine program from the outside: its environment checks, its log,
// the order in which it installs specification files, a start that cannot
// serve, and its shutdown on a signal, also against peers that do not play
// along.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "EngineProcess.h"
#include "Eventually.h"
#include "FakePeer.h"
#include "FullListener.h"
#include "ProcStat.h"

namespace {

using Map = std::map<std::string, std::string>;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Position of `part` in `text`; fails the test when it is missing.
size_t positionOf(const std::string& text, const std::string& part) {
    size_t at = text.find(part);
    EXPECT_NE(at, std::string::npos) << "missing: " << part;
    return at;
}

Map registration(const std::string& name, int kind = 1) {
    return {{"sysRequest", "Register Servlet"},       {"sysClientId", "test"},
            {"sysServletHostName", "127.0.0.1"},      {"sysServletTypeName", name.substr(0, name.find('_'))},
            {"sysServletType", std::to_string(kind)}, {"sysRequestedName", name}};
}

// ---------------------------------------------------------------- environment

struct EnvCase {
    const char* scenario;
    std::vector<std::string> unset;
    Map set;
    std::string message;  // after the program name
};

void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.scenario; }

class EnvironmentCheck : public ::testing::TestWithParam<EnvCase> {};

TEST_P(EnvironmentCheck, FailsWithItsMessageAndLeavesNothing) {
    EngineProcess engine;
    for (const std::string& name : GetParam().unset) engine.env.erase(name);
    for (const auto& [name, value] : GetParam().set) engine.env[name] = value;

    Daemon::Result r = engine.launch();

    EXPECT_EQ(r.exitCode, 1);
    const std::string program = Daemon::binPath("engine");
    EXPECT_EQ(r.err, program + GetParam().message + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(Files::exists(engine.pidFile()));
    EXPECT_EQ(engine.log(), "");
    EngineProcess::expectSemaphoreSets(0);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, EnvironmentCheck,
    ::testing::Values(
        EnvCase{"host name unset", {"D_EROR_ENGINEHOSTNAME"}, {}, " ERR: D_EROR_ENGINEHOSTNAME is not set!"},
        EnvCase{"persist dir and logs unset: only the first is named",
                {"D_EROR_PERSISTDIR", "D_EROR_LOGS"},
                {},
                " ERR: D_EROR_PERSISTDIR is not set!"},
        EnvCase{"spec dir unset", {"D_EROR_TRANSSPECDIR"}, {}, " ERR: D_EROR_TRANSSPECDIR is not set!"},
        EnvCase{"logs unset", {"D_EROR_LOGS"}, {}, " ERR: D_EROR_LOGS is not set!"},
        EnvCase{"port unset", {"D_EROR_ENGINESOCKET"}, {}, " ERR: D_EROR_ENGINESOCKET env variable not set"},
        EnvCase{"port not a number",
                {},
                {{"D_EROR_ENGINESOCKET", "x8000"}},
                " ERR: D_EROR_ENGINESOCKET incorrectly set to: x8000"},
        EnvCase{"port empty", {}, {{"D_EROR_ENGINESOCKET", ""}}, " ERR: D_EROR_ENGINESOCKET incorrectly set to: "},
        EnvCase{"port zero", {}, {{"D_EROR_ENGINESOCKET", "0"}}, " ERR: D_EROR_ENGINESOCKET incorrectly set to: 0"},
        EnvCase{"port above 65535",
                {},
                {{"D_EROR_ENGINESOCKET", "65536"}},
                " ERR: D_EROR_ENGINESOCKET incorrectly set to: 65536"},
        EnvCase{"port far above 65535",
                {},
                {{"D_EROR_ENGINESOCKET", "99999999999999999999"}},
                " ERR: D_EROR_ENGINESOCKET incorrectly set to: 99999999999999999999"},
        EnvCase{"path unset, reported after every other check passed",
                {"D_EROR_PATH"},
                {},
                " ERR: D_EROR_PATH env variable not set"}));

// The counters come first of all; when the system cannot give the third
// one a semaphore, the two made before it are removed again.
TEST(EngineStart, CountersThatCannotBeCreatedEndTheStartCleanly) {
    if (!IpcGuard::isolated()) GTEST_SKIP() << "needs an IPC namespace of its own to lower its limits";
    std::string limits = Files::read("/proc/sys/kernel/sem");
    std::istringstream fields(limits);
    long semmsl, semmns, semopm, semmni;
    ASSERT_TRUE(fields >> semmsl >> semmns >> semopm >> semmni);
    std::ofstream("/proc/sys/kernel/sem") << semmsl << " " << semmns << " " << semopm << " 2\n";

    EngineProcess engine;
    Daemon::Result r = engine.launch();
    std::ofstream("/proc/sys/kernel/sem") << limits;

    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "QSemaphore::QSemaphore() - semget - failed")) << r.err;
    EXPECT_FALSE(Files::exists(engine.pidFile()));
    EngineProcess::expectSemaphoreSets(0);
}

TEST(EngineStart, PortTextIsReadUpToItsFirstNonDigit) {
    EngineProcess engine;
    engine.env["D_EROR_ENGINESOCKET"] = std::to_string(engine.port()) + "x";
    engine.start();
    EXPECT_EQ(engine.call({{"sysRequest", "Node Info"}, {"sysClientId", "t"}})["sysResultStatus"], "0");
}

// ---------------------------------------------------------------- log and specifications

TEST(EngineStart, WritesTheNoteAndMovesItsLog) {
    EngineProcess engine;
    Daemon::Result r = engine.launch();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(Daemon::waitForFile(engine.pidFile()));
    engine.pid = Daemon::readPidFile(engine.pidFile());

    EXPECT_EQ(r.out, std::string(50, '-') + "\nNOTE: For servlet logs run the following command:\n\"touch " +
                         engine.tree.logs() + "/engine.log\"\n" + std::string(50, '-') + "\n");
    EXPECT_TRUE(contains(r.err, std::string(37, '-') + "\n" + Daemon::binPath("engine") + " Daemon started: "));
    EXPECT_TRUE(contains(r.err, "Setting error file to: " + engine.logFile() + "\n"));
    EXPECT_FALSE(contains(r.err, "Found Trans File"));
    // Written by the daemon, which may not have run yet when the launcher ends.
    EXPECT_TRUE(engine.waitForLog("Listening on socket: " + std::to_string(engine.port())));
}

TEST(EngineStart, RunsWithoutItsLogFileAndSaysSoOnce) {
    EngineProcess engine;
    ASSERT_EQ(unlink(engine.logFile().c_str()), 0);

    Daemon::Result r = engine.launch();

    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string rule(38, '-');
    EXPECT_TRUE(contains(r.err, rule + "\n**NOTE**\nLog file for servlet " + engine.logFile() +
                                    "\nOr file has wrong permissions\nAll errors will be redirected to null device\n" +
                                    rule + "\n"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "Found Trans File"));  // the rest of the log went nowhere
    ASSERT_TRUE(Daemon::waitForFile(engine.pidFile()));
    engine.pid = Daemon::readPidFile(engine.pidFile());
    EXPECT_EQ(engine.call({{"sysRequest", "Node Info"}, {"sysClientId", "t"}})["sysResultStatus"], "0");
    EXPECT_FALSE(Files::exists(engine.logFile()));
}

TEST(EngineStart, InstallsSpecificationFilesFromTheLastNameToTheFirst) {
    EngineProcess engine;
    // Both files define "Shared"; the file whose name sorts first is
    // installed last and keeps its definition.
    engine.addSpec("a.trs", "Shared:\n{\nrun_method localhost:FromA_0.Obj.Do;\n}\n");
    engine.addSpec("b.trs", "Shared:\n{\nrun_method localhost:FromB_0.Obj.Do;\n}\nOnlyB:\n{\nfinish\n}\n");
    engine.addSpec("notes.txt", "this is not a specification\n");
    engine.addSpec("x.trs.bak", "Backup:\n{\nfinish\n}\n");
    engine.start();

    std::string log = engine.log();
    size_t x = positionOf(log, "Found Trans File: x.trs.bak\n");
    size_t b = positionOf(log, "Found Trans File: b.trs\n");
    size_t a = positionOf(log, "Found Trans File: a.trs\n");
    EXPECT_LT(x, b);
    EXPECT_LT(b, a);
    EXPECT_FALSE(contains(log, "notes.txt"));

    // Only a.trs's "Shared" asked for a servlet: its instance holds the
    // host's first planned port (engine port + 2).
    Map reply = engine.call({{"sysRequest", "Register Servlet"},
                             {"sysClientId", "t"},
                             {"sysServletHostName", "localhost"},
                             {"sysServletTypeName", "FromA"},
                             {"sysServletType", "1"},
                             {"sysRequestedName", "FromA_0"}});
    EXPECT_EQ(reply["sysAssignedPort"], std::to_string(engine.port() + 2));
}

TEST(EngineStart, ParseErrorEndsTheLauncherWithNothingLeft) {
    EngineProcess engine;
    engine.addSpec("good.trs", "Good:\n{\nfinish\n}\n");
    engine.addSpec("bad.trs", "Bad:\n{\nthis is no statement\n}\n");

    Daemon::Result r = engine.launch();

    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(Files::exists(engine.pidFile()));
    EXPECT_TRUE(contains(engine.log(), "Found Trans File: bad.trs"));
    EXPECT_FALSE(contains(engine.log(), "Build Trans spec OK"));
    EngineProcess::expectSemaphoreSets(0);
}

TEST(EngineStart, PortAlreadyTakenFailsTheStartWithNoPidFile) {
    EngineProcess engine;
    int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    // Connections of an earlier test on this port block may linger in
    // TIME_WAIT; they must not keep the holder from taking the port.
    int one = 1;
    setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(engine.port()));
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(holder, 1), 0);

    Daemon::Result r = engine.launch();
    close(holder);

    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.out, "SocketObj::SocketObj() - bind() failed"));
    EXPECT_TRUE(contains(engine.log(), "SocketObj::SocketObj() - bind() failed"));
    EXPECT_FALSE(Files::exists(engine.pidFile()));
    EngineProcess::expectSemaphoreSets(0);
}

// ---------------------------------------------------------------- shutdown

class EngineShutdown : public ::testing::TestWithParam<int> {};

TEST_P(EngineShutdown, TellsEveryLiveServletToTerminateAndCleansUp) {
    EngineProcess engine;
    engine.start();
    // Registered on a new host, the instances take the engine port + 1, + 2, + 3.
    FakePeer alpha(engine.port() + 1, {FakePeer::reply({{"sysResultStatus", "0"}})});
    FakePeer beta(engine.port() + 2,
                  {FakePeer::reply({{"sysResultStatus", "-1"}, {"sysResultString", "busy, try later"}})});
    FakePeer gone(engine.port() + 3, {FakePeer::reply({{"sysResultStatus", "0"}})});
    for (const char* name : {"Alpha_0", "Beta_0", "Gone_0"})
        ASSERT_EQ(engine.call(registration(name))["sysResultStatus"], "0") << name;
    engine.call({{"sysRequest", "Mark Servlet Unavailable"},
                 {"sysClientId", "t"},
                 {"sysHostName", "127.0.0.1"},
                 {"sysInstanceName", "Gone_0"}});
    EngineProcess::expectSemaphoreSets(3);

    ASSERT_TRUE(engine.stop(GetParam()));

    ASSERT_EQ(alpha.maps().size(), 1u);
    EXPECT_EQ(alpha.maps()[0],
              (Map{{"sysClientId", "engine"}, {"sysRequest", "Terminate"}, {"sysServletName", "Alpha_0"}}));
    ASSERT_EQ(beta.maps().size(), 1u);
    EXPECT_EQ(beta.maps()[0].at("sysServletName"), "Beta_0");
    EXPECT_TRUE(gone.maps().empty());
    EXPECT_TRUE(contains(engine.log(), "ERR: Terminating connector: Beta_0\nbusy, try later\n"));
    EXPECT_FALSE(Files::exists(engine.pidFile()));
    EngineProcess::expectSemaphoreSets(0);
}

INSTANTIATE_TEST_SUITE_P(Engine, EngineShutdown, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

// One signal ends the daemon within its own bounds, whatever its peers do,
// and it always removes its pid file and its semaphores and logs what it
// cut or what was not answered. A signal repeated every second, as a
// supervisor may, changes no bound: each counts from the first signal. The bounds: a reply the daemon is sending
// gets 3 seconds, the request children 10 seconds from the signal, a
// servlet 3 seconds to take the connection and 3 to answer "Terminate". Each case checks the end against
// its bound plus a margin that is not stretched for a busy machine: the
// daemon keeps the time itself, so a stop that overran its bound must fail.
using Clock = std::chrono::steady_clock;

// Far more than the socket buffers of both ends hold: the sender blocks
// with part of the message sent.
const std::string kLargeValue(16 << 20, 'x');
// What the daemon may take beyond a bound of its own: a log line, the
// terminate walk, its exit.
const auto kMargin = std::chrono::seconds(3);

class EngineStops;

struct StopCase {
    const char* scenario;
    // Puts the daemon where the signal meets the fault.
    std::function<void(EngineStops&)> arrange;
    int boundSecs;    // the daemon's own bound for this stop
    int atLeastSecs;  // what the daemon must have given the peer first
    const char* logged;
    bool repeated = false;  // SIGTERM again every second until the daemon ends
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.scenario; }

class EngineStops : public testing::TestWithParam<StopCase> {
public:
    // A request whose reply is as large as the request, sent by a client
    // that never reads: it waits until part of the reply has arrived, so
    // the sender is blocked in the middle of it.
    void replyNeverRead(Map request) {
        request["Filler"] = kLargeValue;
        client.emplace(engine.port());
        ASSERT_TRUE(client->send(request));
        ASSERT_TRUE(eventually([&] { return unreadBytes() > 0; }, 10000)) << engine.log();
    }

    // A servlet that took its registration and was then stopped: its port
    // still takes connections, but nobody answers there.
    void stoppedServlet() {
        servlet = std::make_unique<FakePeer>(engine.port() + 1, std::vector<FakePeer::Conn>{FakePeer::reply()});
        ASSERT_EQ(engine.call(registration("Worker_0"))["sysResultStatus"], "0");
        ASSERT_EQ(kill(servlet->pid(), SIGSTOP), 0);
        ASSERT_TRUE(eventually(
            [&] {
                const std::optional<ProcStat> stat = ProcStat::of(servlet->pid());
                return stat && stat->state == 'T';
            },
            10000));
    }

    // A servlet whose port takes no more connections: its listener's
    // accept queue is full, so the kernel drops the engine's handshake.
    void servletQueueFull() {
        ASSERT_EQ(engine.call(registration("Worker_0"))["sysResultStatus"], "0");
        full.emplace(engine.port() + 1);
    }

    // A synchronous exchange that has had its answer and stays open.
    void idleExchange() {
        client.emplace(engine.port());
        ASSERT_TRUE(client->send(Map{{"sysRequest", "Node Info"}, {"sysClientId", "test"}}));
        ASSERT_EQ(client->readMap()["sysResultStatus"], "0");
    }

    EngineProcess engine;
    std::unique_ptr<FakePeer> servlet;
    std::optional<FullListener> full;
    // Destroyed first: a request child blocked on it then ends.
    std::optional<RawClient> client;

private:
    int unreadBytes() const {
        int n = 0;
        return ioctl(client->fd(), FIONREAD, &n) == 0 ? n : 0;
    }
};

TEST_P(EngineStops, TheStopEndsTheDaemonWithinItsBoundFromTheFirstSignalAndCleansUp) {
    const StopCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(engine.start());
    ASSERT_NO_FATAL_FAILURE(c.arrange(*this));
    EngineProcess::expectSemaphoreSets(3);

    const auto asked = Clock::now();
    ASSERT_EQ(kill(engine.pid, SIGTERM), 0);
    const auto bound = std::chrono::seconds(c.boundSecs) + kMargin;
    auto signalled = asked;
    EXPECT_TRUE(eventually(
        [&] {
            if (c.repeated && Clock::now() - signalled >= std::chrono::seconds(1)) {
                kill(engine.pid, SIGTERM);
                signalled = Clock::now();
            }
            return !Files::exists(engine.pidFile());
        },
        static_cast<int>(bound / std::chrono::milliseconds(1))))
        << engine.log();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    EXPECT_LE(took, bound) << "the stop took " << took.count() << " ms";
    EXPECT_GE(took, std::chrono::seconds(c.atLeastSecs) - std::chrono::milliseconds(500))
        << "the stop took " << took.count() << " ms";
    EXPECT_TRUE(Daemon::waitGone(engine.pid));
    EngineProcess::expectSemaphoreSets(0);
    EXPECT_NE(engine.log().find(c.logged), std::string::npos) << engine.log();
}

INSTANTIATE_TEST_SUITE_P(
    Engine, EngineStops,
    testing::Values(
        StopCase{"synchronousReplyNeverRead",
                 [](EngineStops& t) {
                     t.replyNeverRead({{"sysRequest", "Live"}, {"sysClientId", "test"}, {"sysServletName", "None_0"}});
                 },
                 3, 3, "Stopping: cut the reply to \"Live\" for client test after 3 seconds"},
        StopCase{"requestChildReplyNeverRead",
                 [](EngineStops& t) {
                     t.replyNeverRead({{"sysRequest", "List Models"}, {"sysClientId", "test"}, {"sysReply", "True"}});
                 },
                 10, 10, "Stopping: cut child "},
        StopCase{"servletStoppedBySigstop", [](EngineStops& t) { t.stoppedServlet(); }, 3, 3,
                 "Stopping: no answer to Terminate from Worker_0 within 3 seconds"},
        StopCase{"servletStoppedBySigstopSignalRepeated", [](EngineStops& t) { t.stoppedServlet(); }, 3, 3,
                 "Stopping: no answer to Terminate from Worker_0 within 3 seconds", true},
        StopCase{"servletQueueFull", [](EngineStops& t) { t.servletQueueFull(); }, 3, 3,
                 "Sending Terminate command to Servlet: Worker_0"},
        StopCase{"idleExchange", [](EngineStops& t) { t.idleExchange(); }, 0, 0,
                 "Stopping: every request child has ended"}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.scenario); });

// Inodes of the sockets that `pid` holds open.
std::vector<std::string> socketInodes(pid_t pid) {
    std::vector<std::string> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& fd : Files::list(dir)) {
        char target[256];
        ssize_t n = readlink((dir + "/" + fd).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        std::string link(target, static_cast<size_t>(n));
        if (link.rfind("socket:[", 0) == 0) out.push_back(link.substr(8, link.size() - 9));
    }
    return out;
}

// The inode of the socket listening on `port`, from /proc/net/tcp.
std::string listenerInode(int port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char wanted[8];
    snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string sl, local, remote, state, queues, timer, retr, uid, timeoutField, inode;
        fields >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeoutField >> inode;
        if (state == "0A" && local.size() >= 5 && local.substr(local.size() - 5) == wanted) return inode;
    }
    return "";
}

struct ChildCase {
    const char* scenario;
    int signal;
    bool requestChild;  // else the daemon's "Pinger Update" helper
};

void PrintTo(const ChildCase& c, std::ostream* os) { *os << c.scenario; }

class ChildSignal : public ::testing::TestWithParam<ChildCase> {};

// A peer that never answers keeps a child of the daemon waiting: a request
// child forwarding to a servlet, or the helper that sends "Pinger Update".
// Killing that child must not stop the system.
TEST_P(ChildSignal, KillingAChildLeavesTheSystemRunning) {
    EngineProcess engine;
    engine.start();
    FakePeer pinger(engine.port() + 1, {FakePeer::silent()});
    FakePeer servlet(engine.port() + 2, {FakePeer::silent()});
    ASSERT_EQ(engine.call(registration("Pinger_0", 4))["sysResultStatus"], "0");
    ASSERT_EQ(engine.call(registration("Worker_0", 1))["sysResultStatus"], "0");
    ASSERT_TRUE(pinger.waitForMaps(1));

    std::optional<RawClient> requester;
    if (GetParam().requestChild) {
        pinger.stop();  // the helper ends once the pinger is gone
        ASSERT_TRUE(engine.waitForLog("DONE WITH THIS HERE!"));
        requester.emplace(engine.port());
        requester->send(Map{{"sysRequest", "Ping"},
                            {"sysClientId", "t"},
                            {"sysReply", "True"},
                            {"sysServletName", "Worker_0"},
                            {"sysServletHostName", "127.0.0.1"}});
        ASSERT_TRUE(servlet.waitForMaps(1));
    }
    // A child that has done its part may not have ended yet.
    std::vector<pid_t> children =
        settled([&] { return engine.children(); }, [](const std::vector<pid_t>& c) { return c.size() == 1; }, 10000);
    ASSERT_EQ(children.size(), 1u);

    const std::string listener = listenerInode(engine.port());
    ASSERT_NE(listener, "");
    for (const std::string& inode : socketInodes(children[0])) EXPECT_NE(inode, listener) << "child holds the port";

    ASSERT_TRUE(Daemon::stop(children[0], GetParam().signal));

    EXPECT_TRUE(Daemon::alive(engine.pid));
    EXPECT_TRUE(Files::exists(engine.pidFile()));
    for (const Map& m : servlet.maps()) EXPECT_NE(m.at("sysRequest"), "Terminate");
    EngineProcess::expectSemaphoreSets(3);
    EXPECT_EQ(engine.call({{"sysRequest", "Node Info"}, {"sysClientId", "t"}})["sysResultStatus"], "0");
}

INSTANTIATE_TEST_SUITE_P(Engine, ChildSignal,
                         ::testing::Values(ChildCase{"pinger update helper, SIGTERM", SIGTERM, false},
                                           ChildCase{"pinger update helper, SIGINT", SIGINT, false},
                                           ChildCase{"request child, SIGTERM", SIGTERM, true},
                                           ChildCase{"request child, SIGINT", SIGINT, true}),
                         [](const ::testing::TestParamInfo<ChildCase>& info) {
                             std::string name;
                             for (const char* p = info.param.scenario; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

}  // namespace
