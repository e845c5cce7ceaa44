// The one request/reply client against scripted peers: what each outcome
// means under each empty-reply rule, retries, the deadline of the connect
// and of the reply, and the engine address taken from the environment.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "FakePeer.h"
#include "FullListener.h"
#include "PeerClient.h"
#include "PortBlock.h"
#include "RawListener.h"

using Map = std::map<std::string, std::string>;
using Outcome = PeerClient::Outcome;
using Rule = PeerClient::EmptyReply;

namespace {

struct OutcomeCase {
    const char* name;
    PeerAnswer answer;
    Outcome outcome;
    bool successIfEmptyIsSuccess;
    bool successIfEmptyIsFailure;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class PeerClientOutcome : public testing::TestWithParam<OutcomeCase> {};

TEST_P(PeerClientOutcome, IsReadByTheCallersRule) {
    const auto& c = GetParam();
    PortBlock ports;
    FakePeer peer(ports.port(0), {c.answer});
    Map m{{"sysRequest", "Ping"}};
    Outcome got = PeerClient("127.0.0.1", ports.port(0)).exchange(m);
    EXPECT_EQ(got, c.outcome);
    EXPECT_EQ(PeerClient::succeeded(got, m, Rule::Success), c.successIfEmptyIsSuccess);
    EXPECT_EQ(PeerClient::succeeded(got, m, Rule::Failure), c.successIfEmptyIsFailure);
    ASSERT_TRUE(peer.waitForMaps(1));
    EXPECT_EQ(peer.maps()[0].at("sysRequest"), "Ping");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PeerClientOutcome,
    testing::Values(OutcomeCase{"reply", FakePeer::reply({{"sysResultStatus", "0"}}), Outcome::Replied, true, true},
                    OutcomeCase{"replyWithoutStatus", FakePeer::reply(), Outcome::Replied, true, true},
                    OutcomeCase{"failed", FakePeer::reply({{"sysResultStatus", "-1"}}), Outcome::Replied, false, false},
                    OutcomeCase{"emptyReply", FakePeer::replyOnly({}), Outcome::Replied, true, false},
                    OutcomeCase{"closed", FakePeer::close(), Outcome::Closed, true, false},
                    // A reset is no empty reply: the peer may have died before the work.
                    OutcomeCase{"reset", FakePeer::reset(), Outcome::Broken, false, false}),
    [](const testing::TestParamInfo<OutcomeCase>& i) { return std::string(i.param.name); });

TEST(PeerClient, NoPeerIsNoConnectionAndLeavesTheMap) {
    PortBlock ports;
    Map m{{"k", "v"}};
    EXPECT_EQ(PeerClient("127.0.0.1", ports.port(0)).exchange(m), Outcome::NoConnection);
    EXPECT_EQ(m, (Map{{"k", "v"}}));
    EXPECT_FALSE(PeerClient("127.0.0.1", ports.port(0)).call(m, Rule::Success));
}

TEST(PeerClient, ASilentPeerBreaksTheExchangeAtTheReadDeadline) {
    PortBlock ports;
    FakePeer peer(ports.port(0), {FakePeer::silent()});
    Map m{{"sysRequest", "Ping"}};
    auto start = std::chrono::steady_clock::now();
    const Outcome got = PeerClient("127.0.0.1", ports.port(0)).readDeadline(1).exchange(m);
    EXPECT_EQ(got, Outcome::Broken);
    EXPECT_FALSE(PeerClient::succeeded(got, m, Rule::Success));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A peer that sends part of a reply and then closes in order has not
// answered: whatever it meant, the exchange broke.
TEST(PeerClient, AReplyCutShortBreaksTheExchange) {
    PortBlock ports;
    RawListener listener(ports.port(0));
    const pid_t peer = fork();
    if (peer == 0) {
        try {
            RawClient conn = listener.accept();
            conn.readMap();
            // One whole pair, and no end of message.
            conn.send(
                std::string("sysResultStatus\0"
                            "0\0",
                            18));
            conn.close();
        } catch (const std::runtime_error&) {
            // No client came: the outcome below tells.
        }
        _exit(0);
    }
    listener.close();
    Map m{{"sysRequest", "Ping"}};
    const Outcome got = PeerClient("127.0.0.1", ports.port(0)).exchange(m);
    int status = 0;
    waitpid(peer, &status, 0);
    EXPECT_EQ(got, Outcome::Broken);
    EXPECT_FALSE(PeerClient::succeeded(got, m, Rule::Success));
}

// The connect that the deadline bounds leaves a connection whose reads
// wait for the reply: a reply that takes a while still arrives.
TEST(PeerClient, ALateReplyArrivesWithinTheDeadline) {
    PortBlock ports;
    RawListener listener(ports.port(0));
    std::thread peer([&] {
        try {
            RawClient conn = listener.accept();
            Map request = conn.readMap();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            request["sysResultStatus"] = "0";
            conn.send(request);
        } catch (const std::runtime_error&) {
            // No client came: the outcome below tells.
        }
    });
    Map m{{"sysRequest", "Ping"}};
    const Outcome got = PeerClient("127.0.0.1", ports.port(0)).readDeadline(30).exchange(m);
    peer.join();
    EXPECT_EQ(got, Outcome::Replied);
    EXPECT_EQ(m, (Map{{"sysRequest", "Ping"}, {"sysResultStatus", "0"}}));
}

// A connect the peer's kernel never completes ends at the deadline, or at
// once when the stop is asked, not after the kernel's retries: NoConnection
// with the usual line, the map unchanged. The bounds are not stretched for
// a busy machine: the client keeps the time itself.
struct ConnectCase {
    const char* name;
    int deadlineSecs;
    bool stopAsked;  // signals raise the stop flag while the client waits
    int atLeastSecs;
};

void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

volatile std::sig_atomic_t connectStop = 0;

class PeerClientConnect : public testing::TestWithParam<ConnectCase> {};

TEST_P(PeerClientConnect, ThatCannotCompleteEndsWithinItsBound) {
    const ConnectCase& c = GetParam();
    PortBlock ports;
    FullListener full(ports.port(0));
    // Installed without SA_RESTART, as a daemon's stop handler is.
    struct sigaction onSignal = {};
    struct sigaction before = {};
    onSignal.sa_handler = [](int) { connectStop = 1; };
    sigemptyset(&onSignal.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &onSignal, &before), 0);
    connectStop = 0;
    // Signals keep coming, so one that arrives before the client waits
    // cannot leave it waiting uninterrupted.
    std::atomic<bool> done{false};
    const pthread_t client = pthread_self();
    std::thread stopper([&] {
        while (c.stopAsked && !done) {
            pthread_kill(client, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    Map m{{"k", "v"}};
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    const Outcome got =
        PeerClient("127.0.0.1", ports.port(0)).readDeadline(c.deadlineSecs).stopWhen(&connectStop).exchange(m);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const std::string err = testing::internal::GetCapturedStderr();
    done = true;
    stopper.join();
    sigaction(SIGUSR1, &before, nullptr);

    EXPECT_EQ(got, Outcome::NoConnection);
    EXPECT_EQ(m, (Map{{"k", "v"}}));
    EXPECT_NE(err.find("No server to connect to!"), std::string::npos) << err;
    EXPECT_GE(took, std::chrono::seconds(c.atLeastSecs) - std::chrono::milliseconds(100)) << took.count() << " ms";
    EXPECT_LE(took, std::chrono::seconds(c.atLeastSecs + 3)) << took.count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(Cases, PeerClientConnect,
                         testing::Values(ConnectCase{"deadlinePasses", 1, false, 1},
                                         ConnectCase{"stopAsked", 60, true, 0}),
                         [](const testing::TestParamInfo<ConnectCase>& i) { return std::string(i.param.name); });

TEST(PeerClient, RetriesUntilThePeerListens) {
    PortBlock ports;
    // The peer starts listening once the first attempt has missed it.
    int missed[2];
    ASSERT_EQ(pipe(missed), 0);
    pid_t child = fork();
    if (child == 0) {
        close(missed[1]);
        char byte;
        (void)!read(missed[0], &byte, 1);
        FakePeer peer(ports.port(0), {FakePeer::reply({{"sysResultStatus", "0"}})});
        // Until the client has closed, after reading the reply: a peer
        // stopped as soon as the request arrived may not have answered yet.
        peer.waitForClosedByOther(1);
        peer.stop();
        _exit(0);
    }
    close(missed[0]);
    Map m{{"sysRequest", "Ping"}};
    int misses = 0;
    EXPECT_EQ(PeerClient("127.0.0.1", ports.port(0))
                  .retry(10, 1)
                  .beforeRetry([&] {
                      if (++misses == 1) close(missed[1]);
                      return true;
                  })
                  .exchange(m),
              Outcome::Replied);
    EXPECT_GE(misses, 1);
    if (misses == 0) close(missed[1]);
    EXPECT_EQ(m["sysResultStatus"], "0");
    int status = 0;
    waitpid(child, &status, 0);
}

TEST(PeerClient, ARetryStepSeesEachMissAndCanGiveUp) {
    PortBlock ports;
    int misses = 0;
    Map m{{"k", "v"}};
    testing::internal::CaptureStderr();
    Outcome got =
        PeerClient("127.0.0.1", ports.port(0)).retry(0, 0).beforeRetry([&misses] { return ++misses < 3; }).exchange(m);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, Outcome::NoConnection);
    EXPECT_EQ(misses, 3);
    // The socket's own line, once per exchange however often it retries.
    const std::string line = "No server to connect to!";
    ASSERT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find(line, err.find(line) + 1), std::string::npos) << err;
}

TEST(PeerClient, SendDoesNotWaitForAReply) {
    PortBlock ports;
    FakePeer peer(ports.port(0), {FakePeer::silent()});
    EXPECT_EQ(PeerClient("127.0.0.1", ports.port(0)).send({{"sysRequest", "Terminate"}}), Outcome::Replied);
    ASSERT_TRUE(peer.waitForMaps(1));
}

struct EnvCase {
    const char* name;
    const char* host;
    const char* port;
    const char* error;  // nullptr: accepted
};

class PeerClientEngine : public testing::TestWithParam<EnvCase> {};

TEST_P(PeerClientEngine, TakesItsAddressFromTheEnvironment) {
    const auto& c = GetParam();
    c.host ? setenv("D_EROR_ENGINEHOSTNAME", c.host, 1) : unsetenv("D_EROR_ENGINEHOSTNAME");
    c.port ? setenv("D_EROR_ENGINESOCKET", c.port, 1) : unsetenv("D_EROR_ENGINESOCKET");
    if (!c.error) {
        PeerClient engine = PeerClient::engine();
        EXPECT_EQ(engine.host(), c.host);
        EXPECT_EQ(engine.port(), std::atoi(c.port));
        return;
    }
    try {
        PeerClient::engine();
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Env, PeerClientEngine,
                         testing::Values(EnvCase{"ok", "localhost", "47100", nullptr},
                                         EnvCase{"noHost", nullptr, "47100", "D_EROR_ENGINEHOSTNAME"},
                                         EnvCase{"noPort", "localhost", nullptr, "D_EROR_ENGINESOCKET"},
                                         EnvCase{"notANumber", "localhost", "47x", "D_EROR_ENGINESOCKET"},
                                         EnvCase{"outOfRange", "localhost", "70000", "D_EROR_ENGINESOCKET"}),
                         [](const testing::TestParamInfo<EnvCase>& i) { return std::string(i.param.name); });

}  // namespace
