// The one request/reply client against scripted peers: what each outcome
// means under each empty-reply rule, retries, the read deadline and the
// engine address taken from the environment.
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FakePeer.h"
#include "PeerClient.h"
#include "PortBlock.h"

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
                    OutcomeCase{"closed", FakePeer::close(), Outcome::Closed, true, false}),
    [](const testing::TestParamInfo<OutcomeCase>& i) { return std::string(i.param.name); });

TEST(PeerClient, NoPeerIsNoConnectionAndLeavesTheMap) {
    PortBlock ports;
    Map m{{"k", "v"}};
    EXPECT_EQ(PeerClient("127.0.0.1", ports.port(0)).exchange(m), Outcome::NoConnection);
    EXPECT_EQ(m, (Map{{"k", "v"}}));
    EXPECT_FALSE(PeerClient("127.0.0.1", ports.port(0)).call(m, Rule::Success));
}

TEST(PeerClient, ASilentPeerIsClosedAfterTheReadDeadline) {
    PortBlock ports;
    FakePeer peer(ports.port(0), {FakePeer::silent()});
    Map m{{"sysRequest", "Ping"}};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PeerClient("127.0.0.1", ports.port(0)).readDeadline(1).exchange(m), Outcome::Closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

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
        peer.waitForMaps(1);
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
