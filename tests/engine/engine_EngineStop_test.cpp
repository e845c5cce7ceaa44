// The engine's stop handler and the connection the daemon serves: one
// signal stops it wherever the signal meets the daemon's send or read.
// Each case runs in a child of its own, as the handler is process-wide, so
// that a send or read the stop does not end fails by its time-out instead
// of holding the suite.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <sstream>
#include <string>

#include "Forked.h"
#include "PortBlock.h"
#include "RawClient.h"
#include "RawListener.h"
#include "SocketObj.h"
#include "daemon/EngineStop.h"

namespace {

using Map = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

// What the daemon may take past the stop's bound: being scheduled again.
const auto kSlack = std::chrono::seconds(1);

bool signalled = false;
Clock::time_point signalledAt;

// SocketObj's seam, at the first look at the flag: when that look found
// it down, the signal comes right after it, before the blocking send.
void signalAfterTheLook(bool stopping) {
    if (signalled || stopping) return;
    signalled = true;
    signalledAt = Clock::now();
    raise(SIGTERM);
}

// Far more than the socket buffers of both ends hold.
Map largeReply() { return {{"Filler", std::string(16 << 20, 'x')}}; }

}  // namespace

TEST(EngineStop, ASignalBetweenASendsLookAtTheFlagAndItsBlockingCallStillEndsItWithinItsBound) {
    PortBlock ports;
    RawListener raw(ports.base());
    Forked daemon([&]() -> std::string {
        EngineStop::install();
        SocketObj exchange(ports.base(), "127.0.0.1");
        if (!exchange.connected) return "not connected";
        exchange.stopFlag = EngineStop::flag();
        EngineStop::watchExchange(exchange.sock);
        SocketObj::afterStopCheck = signalAfterTheLook;
        exchange << largeReply();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalledAt);
        std::ostringstream out;
        out << signalled << " " << took.count() << " " << exchange.sendCut;
        return out.str();
    });
    // The peer takes the connection and reads nothing.
    RawClient peer = raw.accept();
    const Forked::Outcome out = daemon.wait(30000);
    ASSERT_FALSE(out.timedOut) << "one signal did not end the send";

    int landed = -1, cut = -1;
    long long tookMs = -1;
    std::istringstream(out.result) >> landed >> tookMs >> cut;
    ASSERT_EQ(landed, 1) << out.result;
    EXPECT_EQ(cut, 1);
    EXPECT_LE(std::chrono::milliseconds(tookMs), std::chrono::seconds(SocketObj::kStopSendSecs) + kSlack);
    EXPECT_GE(std::chrono::milliseconds(tookMs),
              std::chrono::seconds(SocketObj::kStopSendSecs) - std::chrono::milliseconds(100));
}

// A connection the daemon takes up after the signal (accepted just as it
// came) is stopped like one it held: its read does not wait for a peer
// that sends nothing.
TEST(EngineStop, AConnectionWatchedAfterTheSignalIsStoppedAtOnce) {
    PortBlock ports;
    RawListener raw(ports.base());
    Forked daemon([&]() -> std::string {
        EngineStop::install();
        raise(SIGTERM);
        SocketObj request(ports.base(), "127.0.0.1");
        if (!request.connected) return "not connected";
        request.stopFlag = EngineStop::flag();
        EngineStop::watchExchange(request.sock);
        Map m;
        const auto asked = Clock::now();
        request >> m;
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
        std::ostringstream out;
        out << m.size() << " " << request.connected << " " << took.count();
        return out.str();
    });
    RawClient peer = raw.accept();
    const Forked::Outcome out = daemon.wait(30000);
    ASSERT_FALSE(out.timedOut) << "the read waited for a silent peer after the stop";

    size_t pairs = 99;
    int connected = -1;
    long long tookMs = -1;
    std::istringstream(out.result) >> pairs >> connected >> tookMs;
    EXPECT_EQ(pairs, 0u) << out.result;
    EXPECT_EQ(connected, 0) << out.result;
    EXPECT_LE(std::chrono::milliseconds(tookMs), kSlack);
}
