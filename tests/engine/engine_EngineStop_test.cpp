// The engine's stop against peers that do not play along: one SIGTERM ends
// the daemon within its own bounds, whatever the peer does, and the daemon
// always removes its pid file and its semaphores and logs what it cut or
// what was not answered.
//
// The bounds: a reply the daemon is sending gets 3 seconds, the request
// children 10 seconds from the signal, a servlet 3 seconds to answer
// "Terminate". Each case checks the end against its bound plus a margin
// that is not stretched for a busy machine: the daemon keeps the time
// itself, so a stop that overran its bound must fail here.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/ioctl.h>

#include "EngineProcess.h"
#include "FakePeer.h"
#include "ProcStat.h"

namespace {

using Map = std::map<std::string, std::string>;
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
        Map registered = engine.call({{"sysRequest", "Register Servlet"},
                                      {"sysClientId", "test"},
                                      {"sysServletHostName", "127.0.0.1"},
                                      {"sysServletTypeName", "Worker"},
                                      {"sysServletType", "1"},
                                      {"sysRequestedName", "Worker_0"}});
        ASSERT_EQ(registered["sysResultStatus"], "0");
        ASSERT_EQ(kill(servlet->pid(), SIGSTOP), 0);
        ASSERT_TRUE(eventually(
            [&] {
                const std::optional<ProcStat> stat = ProcStat::of(servlet->pid());
                return stat && stat->state == 'T';
            },
            10000));
    }

    // A synchronous exchange that has had its answer and stays open.
    void idleExchange() {
        client.emplace(engine.port());
        ASSERT_TRUE(client->send(Map{{"sysRequest", "Node Info"}, {"sysClientId", "test"}}));
        ASSERT_EQ(client->readMap()["sysResultStatus"], "0");
    }

    EngineProcess engine;
    std::unique_ptr<FakePeer> servlet;
    // Destroyed first: a request child blocked on it then ends.
    std::optional<RawClient> client;

private:
    int unreadBytes() const {
        int n = 0;
        return ioctl(client->fd(), FIONREAD, &n) == 0 ? n : 0;
    }
};

TEST_P(EngineStops, OneSignalEndsTheDaemonWithinItsBoundAndCleansUp) {
    const StopCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(engine.start());
    ASSERT_NO_FATAL_FAILURE(c.arrange(*this));
    EngineProcess::expectSemaphoreSets(3);

    const auto asked = Clock::now();
    ASSERT_EQ(kill(engine.pid, SIGTERM), 0);
    const auto bound = std::chrono::seconds(c.boundSecs) + kMargin;
    EXPECT_TRUE(Daemon::waitForFileGone(engine.pidFile(), static_cast<int>(bound / std::chrono::milliseconds(1))))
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
        StopCase{"idleExchange", [](EngineStops& t) { t.idleExchange(); }, 0, 0,
                 "Stopping: every request child has ended"}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.scenario); });

}  // namespace
