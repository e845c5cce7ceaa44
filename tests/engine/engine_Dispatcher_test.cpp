// The engine port seen by its clients: synchronous exchanges served in the
// daemon, forked requests and their reply rules, the halted engine, and a
// daemon that keeps serving whatever a connection sends it.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "EngineProcess.h"
#include "Eventually.h"
#include "RawFraming.h"
#include "SanitizerLimits.h"

namespace {

using Map = std::map<std::string, std::string>;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

Map nodeInfo() { return {{"sysRequest", "Node Info"}, {"sysClientId", "probe"}}; }

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        engine.addSpec("models.trs", "Known:\n{\nfinish\n}\n");
        engine.start();
    }

    // The daemon answers a fresh synchronous request.
    void expectServing() {
        Map reply = engine.call(nodeInfo());
        EXPECT_EQ(reply["sysResultStatus"], "0");
        EXPECT_EQ(reply["sysResultString"], "OK");
    }

    Map listModels() {
        return engine.call({{"sysRequest", "List Models"}, {"sysClientId", "c"}, {"sysReply", "True"}});
    }

    EngineProcess engine;
};

// ---------------------------------------------------------------- synchronous exchange

TEST_F(Dispatcher, LockThenUnLockOnOneConnectionKeepsTheClientId) {
    RawClient c(engine.port());
    c.send(Map{{"sysRequest", "Lock"}, {"sysClientId", "c1"}});
    Map first = c.readMap();
    EXPECT_EQ(first["sysResultStatus"], "0");
    EXPECT_EQ(first["sysResultString"], "OK");

    c.send(Map{{"sysRequest", "Un-Lock"}});  // sysClientId c1 stays from the first
    Map second = c.readMap();
    EXPECT_EQ(second["sysRequest"], "Un-Lock");
    EXPECT_EQ(second["sysClientId"], "c1");
    EXPECT_EQ(second["sysResultStatus"], "0");

    c.send(Map{{"sysRequest", "Lock"}, {"sysClientId", "c2"}});  // still the same exchange
    EXPECT_EQ(c.readMap()["sysResultStatus"], "0");
    EXPECT_FALSE(c.peerClosed(200));
}

TEST_F(Dispatcher, SynchronousRequestWithoutClientIdIsRefusedAndNotRun) {
    Map reply = engine.call({{"sysRequest", "Lock"}});
    EXPECT_EQ(reply["sysResultStatus"], "-1");
    EXPECT_EQ(reply["sysResultString"], "ERR: missing >sysClientId< in input parameters");
    EXPECT_EQ(engine.call({{"sysRequest", "Lock"}, {"sysClientId", "c2"}})["sysResultStatus"], "0");
}

TEST_F(Dispatcher, ASuccessAfterAFailureOnOneConnectionIsReportedAsSuccess) {
    ASSERT_EQ(engine.call({{"sysRequest", "Lock"}, {"sysClientId", "holder"}})["sysResultStatus"], "0");

    RawClient c(engine.port());
    c.send(Map{{"sysRequest", "Lock"}, {"sysClientId", "other"}});
    Map refused = c.readMap();
    EXPECT_EQ(refused["sysResultStatus"], "-1");
    EXPECT_EQ(refused["sysResultString"],
              "ERR: Messenger::serviceMsgProc() - ERR: Console already locked by client id: holder");

    c.send(Map{{"sysRequest", "Un-Lock"}, {"sysClientId", "holder"}});
    Map done = c.readMap();
    EXPECT_EQ(done["sysResultStatus"], "0");
    EXPECT_EQ(done["sysResultString"], "OK");

    // A later message that names no synchronous command is not run and
    // does not pass for a success either.
    c.send(Map{{"sysRequest", "List Models"}});
    Map unknown = c.readMap();
    EXPECT_EQ(unknown["sysResultStatus"], "-1");
    EXPECT_TRUE(contains(unknown["sysResultString"], "Unknown sysRequest!"));
}

TEST_F(Dispatcher, AsyncSynchronousCommandIsAcknowledgedBeforeItRuns) {
    ASSERT_EQ(engine.call({{"sysRequest", "Lock"}, {"sysClientId", "holder"}})["sysResultStatus"], "0");

    // This Lock fails when it runs, yet its acknowledgement says "0".
    RawClient c(engine.port());
    c.send(Map{{"sysRequest", "Lock"}, {"sysClientId", "late"}, {"sysAsync", "True"}});
    Map ack = c.readMap();
    EXPECT_EQ(ack,
              (Map{{"sysRequest", "Lock"}, {"sysClientId", "late"}, {"sysAsync", "True"}, {"sysResultStatus", "0"}}));
    EXPECT_TRUE(c.peerClosed());
    EXPECT_TRUE(
        engine.waitForLog("ERR: Messenger::serviceMsgProc() - ERR: Console already locked by client id: holder"));

    // An acknowledged command does run: the lock is released.
    RawClient u(engine.port());
    u.send(Map{{"sysRequest", "Un-Lock"}, {"sysClientId", "holder"}, {"sysAsync", ""}});
    EXPECT_EQ(u.readMap()["sysResultStatus"], "0");
    EXPECT_TRUE(u.peerClosed());
    EXPECT_EQ(engine.call({{"sysRequest", "Lock"}, {"sysClientId", "next"}})["sysResultStatus"], "0");
}

// ---------------------------------------------------------------- forked requests

TEST_F(Dispatcher, ForkedRequestIsAnsweredByTheReplyRules) {
    const Map request{{"sysTransName", "Missing"}, {"sysClientId", "c"}};

    Map withReply = request;
    withReply["sysReply"] = "True";
    Map final = engine.call(withReply);
    EXPECT_EQ(final["sysResultStatus"], "-1");
    EXPECT_EQ(final["sysResultString"], "No spec for transaction: Missing");

    Map async = withReply;
    async["sysAsync"] = "True";
    RawClient a(engine.port());
    a.send(async);
    Map ack = a.readMap();
    Map expected = async;
    expected["sysResultStatus"] = "0";
    EXPECT_EQ(ack, expected);
    EXPECT_EQ(a.readToClose(), "");  // nothing follows

    for (const char* reply : {"", "true", "False"}) {
        Map noReply = request;
        if (*reply) noReply["sysReply"] = reply;
        RawClient n(engine.port());
        n.send(noReply);
        EXPECT_EQ(n.readToClose(), "") << "sysReply=" << reply;
    }
}

TEST_F(Dispatcher, LockInOtherCaseIsNoSynchronousCommand) {
    Map reply = engine.call({{"sysRequest", "lock"}, {"sysClientId", "c"}, {"sysReply", "True"}});
    EXPECT_EQ(reply["sysResultStatus"], "-1");
    EXPECT_EQ(engine.call({{"sysRequest", "Lock"}, {"sysClientId", "c2"}})["sysResultStatus"], "0");
}

TEST_F(Dispatcher, EveryRequestForAModelCountsAsARun) {
    for (int i = 0; i < 2; ++i) engine.call({{"sysTransName", "Known"}, {"sysClientId", "c"}, {"sysReply", "True"}});
    engine.call({{"sysTransName", "Unknown"}, {"sysClientId", "c"}, {"sysReply", "True"}});
    Map models = listModels();
    ASSERT_EQ(models["sysModelName0"], "Known");
    EXPECT_EQ(models["sysModelTimesRun0"], "2");
}

TEST_F(Dispatcher, HaltedEngineRefusesTransactionsAndStillServesCommands) {
    Map halt = engine.call({{"sysRequest", "Set Engine State"}, {"sysClientId", "c"}, {"sysEngineState", "Halt"}});
    EXPECT_EQ(halt["sysResultStatus"], "0");
    EXPECT_FALSE(halt["sysStopDate"].empty());

    Map refused = engine.call({{"sysTransName", "Known"}, {"sysClientId", "c"}, {"sysReply", "True"}});
    EXPECT_EQ(refused["sysEngineState"], "Halted");
    EXPECT_EQ(refused["sysResultStatus"], "-1");
    EXPECT_EQ(refused["sysResultString"], "Engine is halted");

    Map run = engine.call({{"sysRequest", "Set Engine State"}, {"sysClientId", "c"}, {"sysEngineState", "Run"}});
    EXPECT_EQ(run["sysResultStatus"], "0");
    ASSERT_FALSE(run["sysStartDate"].empty());
    EXPECT_EQ(run["sysStartDate"].back(), '\n');

    Map served = engine.call({{"sysTransName", "Known"}, {"sysClientId", "c"}, {"sysReply", "True"}});
    EXPECT_EQ(served.count("sysEngineState"), 0u);
    EXPECT_EQ(served["sysResultStatus"], "0");
}

// ---------------------------------------------------------------- robustness

// What the daemon's descriptors lead to, one per line.
std::string openDescriptors(pid_t pid) {
    std::string out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& fd : Files::list(dir)) {
        char target[256];
        ssize_t n = readlink((dir + "/" + fd).c_str(), target, sizeof target - 1);
        std::string what = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
        // A file inherited from whoever started the test may be renamed
        // meanwhile (ctest renames its log): it counts by its number alone.
        if (what.compare(0, 1, "/") == 0) what = "file";
        out += fd + " -> " + what + "\n";
    }
    return out;
}

// The descriptors once the daemon holds no connection any more (only its
// listener is a socket) and two readings agree: a connection being closed
// shows in one reading and is gone in the next. What it holds after
// `timeoutMs` otherwise.
std::string idleDescriptors(pid_t pid, int timeoutMs = 5000) {
    return settled([pid] { return openDescriptors(pid); },
                   [](const std::string& fds) {
                       return occurrences(fds, "socket:") == 1 && fds.find(" -> ?") == std::string::npos;
                   },
                   timeoutMs);
}

// A child that has just ended shows as a zombie for a moment even though
// the daemon ignores SIGCHLD (the kernel reaps it): only one that stays
// counts.
bool waitForNoChildren(const EngineProcess& engine, int timeoutMs) {
    return eventually([&] { return engine.children().empty() && engine.zombies() == 0; }, timeoutMs);
}

TEST_F(Dispatcher, TwoThousandConnectionsLeaveNoDescriptorOrZombieBehind) {
    expectServing();
    const std::string before = idleDescriptors(engine.pid);

    for (int i = 0; i < 2000; ++i) {
        RawClient c(engine.port());
        switch (i % 4) {
        case 0:  // connect and go
            break;
        case 1:
            c.send(nodeInfo());
            ASSERT_EQ(c.readMap()["sysResultStatus"], "0") << i;
            break;
        case 2:
            c.send(Map{{"sysRequest", "Get Engine State"}, {"sysClientId", "c"}, {"sysReply", "True"}});
            ASSERT_EQ(c.readMap()["sysEngineState"], "Run") << i;
            break;
        case 3:  // forked, no answer wanted
            c.send(Map{{"sysRequest", "Get Engine State"}, {"sysClientId", "c"}});
            break;
        }
    }

    ASSERT_TRUE(waitForNoChildren(engine, 20000));
    EXPECT_EQ(idleDescriptors(engine.pid), before);
    EXPECT_EQ(engine.zombies(), 0);
    expectServing();
}

struct BadInput {
    const char* scenario;
    std::string bytes;
    bool reset;  // end with a reset instead of an orderly close
};

void PrintTo(const BadInput& b, std::ostream* os) { *os << b.scenario; }

std::string randomBytes(size_t n) {
    std::mt19937 gen(4242);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(gen() & 0xff);
    return out;
}

class DispatcherInput : public Dispatcher, public ::testing::WithParamInterface<BadInput> {};

TEST_P(DispatcherInput, LeavesTheDaemonServingTheNextRequest) {
    {
        RawClient c(engine.port());
        c.send(GetParam().bytes);
        if (GetParam().reset) {
            c.reset();
        } else {
            c.shutdownWrite();
            c.readToClose(30000);
        }
    }
    expectServing();
}

INSTANTIATE_TEST_SUITE_P(
    Engine, DispatcherInput,
    ::testing::Values(
        BadInput{"random bytes", randomBytes(64 * 1024), false},
        BadInput{"random bytes then a reset", randomBytes(4096), true},
        BadInput{"odd number of strings", std::string("sysRequest\0Lock\0sysClientId\0\x04\0", 31), false},
        BadInput{"empty message", std::string("\x04\0", 2), false},
        BadInput{"closed mid-message", std::string("sysRequest\0Node In", 18), false},
        BadInput{"reset mid-message", std::string("sysTransName\0Kno", 16), true},
        BadInput{"ten megabyte value, synchronous",
                 RawFraming::encode(Map{
                     {"sysRequest", "Node Info"}, {"sysClientId", "c"}, {"Data", std::string(10 * 1024 * 1024, 'v')}}),
                 false},
        BadInput{"ten megabyte value, forked",
                 RawFraming::encode(Map{
                     {"sysTransName", "Known"}, {"sysClientId", "c"}, {"Data", std::string(10 * 1024 * 1024, 'v')}}),
                 false}),
    [](const ::testing::TestParamInfo<BadInput>& info) {
        std::string name;
        for (const char* p = info.param.scenario; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// A message past the size cap closes its own connection, unanswered, and
// the daemon serves the next one.
TEST_F(Dispatcher, AMessageOverTheCapClosesItsConnectionOnly) {
    ASSERT_TRUE(engine.stop());
    engine.env["QV_MAX_MESSAGE_BYTES"] = "4096";
    engine.start();
    for (const char* request : {"List Models", "Node Info"}) {
        SCOPED_TRACE(request);
        RawClient big(engine.port());
        big.send(
            Map{{"sysRequest", request}, {"sysClientId", "c"}, {"sysReply", "True"}, {"Data", std::string(5000, 'v')}});
        EXPECT_TRUE(big.readMap().empty());
        EXPECT_TRUE(big.peerClosed());
        expectServing();
    }
    EXPECT_TRUE(engine.waitForLog("message larger than 4096 bytes, connection closed"));
    EXPECT_EQ(listModels()["sysModelName0"], "Known");
}

// A message that does not fit in the daemon's memory (well under the cap)
// costs that connection only.
TEST_F(Dispatcher, AMessageBeyondMemoryClosesItsConnectionOnly) {
    if (kAddressSanitizer) GTEST_SKIP() << SanitizerLimits::kAddressSpace;
    std::ifstream statm("/proc/" + std::to_string(engine.pid) + "/statm");
    size_t pages = 0;
    ASSERT_TRUE(statm >> pages);
    rlimit old{};
    ASSERT_EQ(prlimit(engine.pid, RLIMIT_AS, nullptr, &old), 0);
    rlimit low{pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + (size_t(48) << 20), old.rlim_max};
    ASSERT_EQ(prlimit(engine.pid, RLIMIT_AS, &low, nullptr), 0);

    {
        RawClient big(engine.port());
        big.send(Map{{"sysTransName", "Known"}, {"sysClientId", "c"}, {"Data", std::string(size_t(128) << 20, 'v')}});
        EXPECT_TRUE(big.peerClosed(30000));
    }
    EXPECT_TRUE(engine.waitForLog("out of memory reading a message, connection closed"));
    EXPECT_TRUE(Daemon::alive(engine.pid));
    expectServing();
    EXPECT_EQ(listModels()["sysModelName0"], "Known");
    ASSERT_EQ(prlimit(engine.pid, RLIMIT_AS, &old, nullptr), 0);
}

TEST_F(Dispatcher, RunningOutOfDescriptorsDelaysAConnectionWithoutEndingTheDaemon) {
    if (kAddressSanitizer) GTEST_SKIP() << SanitizerLimits::kDescriptors;
    rlimit old{};
    ASSERT_EQ(prlimit(engine.pid, RLIMIT_NOFILE, nullptr, &old), 0);
    rlimit low{3, old.rlim_max};  // below every descriptor the daemon holds
    // An accept the daemon is asleep in has taken its descriptor already: the
    // limit falls only then, so that exactly the next connection is served.
    ASSERT_TRUE(eventually([&] { return ProcTable::sleepingIn(engine.pid) == SYS_accept4; }, 10000));
    ASSERT_EQ(prlimit(engine.pid, RLIMIT_NOFILE, &low, nullptr), 0);
    expectServing();

    {
        RawClient waiting(engine.port());
        waiting.send(nodeInfo());
        EXPECT_TRUE(engine.waitForLog("WARN: Messenger::run() - accept: Too many open files"));
        ASSERT_EQ(prlimit(engine.pid, RLIMIT_NOFILE, &old, nullptr), 0);
        EXPECT_EQ(waiting.readMap()["sysResultStatus"], "0");
    }
    EXPECT_TRUE(Daemon::alive(engine.pid));
    expectServing();
}

}  // namespace
