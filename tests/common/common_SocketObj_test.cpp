// SocketObj checked against the raw framing of the test kit (never against
// itself): what it reads from bytes written by hand, what it writes, and how
// it behaves when the other side is missing, closes or resets.
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "Eventually.h"
#include "FakePeer.h"
#include "Forked.h"
#include "Patience.h"
#include "PeerClient.h"
#include "PortBlock.h"
#include "RawClient.h"
#include "RawFraming.h"
#include "RawListener.h"
#include "SanitizerLimits.h"
#include "SocketObj.h"
#include "timeout.h"

using namespace std::string_literals;
using Map = std::map<std::string, std::string>;

namespace {

// The writer side of a reading case: a child process that connects to
// `port`, sends `bytes` (byte by byte when `trickle`), then either closes at
// once or waits for the reader to close first.
std::string sendRaw(int port, const std::string& bytes, bool closeAfter, bool trickle) {
    RawClient c(port);
    if (trickle) {
        for (char b : bytes) {
            c.send(std::string(1, b));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } else {
        c.send(bytes);
    }
    if (!closeAfter) c.peerClosed(30000);
    return "";
}

struct ReadCase {
    const char* name;
    Map before;
    std::string bytes;
    bool closeAfter;
    std::vector<Map> afterEachRead;  // the map after the first read, the second, ...
    bool connectedAtEnd;
};

// Test names show the case's name, not its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class SocketObjReading : public testing::TestWithParam<ReadCase> {};

}  // namespace

TEST_P(SocketObjReading, MergesWhatArrives) {
    const ReadCase& c = GetParam();
    for (bool trickle : {false, true}) {
        SCOPED_TRACE(trickle ? "sent byte by byte" : "sent in one piece");
        PortBlock ports;
        SocketObj listener(ports.base());
        Forked writer([&] { return sendRaw(ports.base(), c.bytes, c.closeAfter, trickle); });
        listener.getConnection();
        Map m = c.before;
        for (const Map& expected : c.afterEachRead) {
            listener >> m;
            EXPECT_EQ(m, expected);
        }
        EXPECT_EQ(listener.connected, c.connectedAtEnd);
        if (!c.connectedAtEnd) {
            EXPECT_EQ(listener.sock, -1) << "a read that meets the end of the stream releases the descriptor";
        }
        listener.closeSock();
        listener.closeListener();
        EXPECT_EQ(writer.wait().exitCode, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SocketObjReading,
    testing::Values(
        ReadCase{"GoldenPingReplacesAndKeeps",
                 {{"sysRequest", "Old"}, {"kept", "1"}},
                 "sysClientId\0engine\0sysRequest\0Ping\0\x04\0"s,
                 false,
                 {{{"kept", "1"}, {"sysClientId", "engine"}, {"sysRequest", "Ping"}}},
                 true},
        ReadCase{"EndOfMessageOnlyChangesNothing", {{"a", "1"}}, "\x04\0"s, false, {{{"a", "1"}}}, true},
        ReadCase{"ThreeStringsChangeNothing", {{"a", "1"}}, "a\0b\0c\0\x04\0"s, false, {{{"a", "1"}}}, true},
        ReadCase{"RepeatedKeyTakesLaterValue",
                 {},
                 "k\0"
                 "1\0k\0"
                 "2\0\x04\0"s,
                 false,
                 {{{"k", "2"}}},
                 true},
        ReadCase{"EmptyKeyAndValue", {}, "\0\0\x04\0"s, false, {{{"", ""}}}, true},
        ReadCase{"TwoMessagesBackToBack",
                 {},
                 "a\0"
                 "1\0\x04\0b\0"
                 "2\0\x04\0"s,
                 false,
                 {{{"a", "1"}}, {{"a", "1"}, {"b", "2"}}},
                 true},
        ReadCase{"EndOfMessageAsValueEndsTheMessage", {}, "k\0\x04\0v\0w\0\x04\0"s, false, {{}, {{"v", "w"}}}, true},
        ReadCase{"FourWithMoreTextIsAValue", {}, "k\0\x04x\0\x04\0"s, false, {{{"k", "\x04x"}}}, true},
        ReadCase{"CutShortAfterAPair", {{"z", "0"}}, "a\0b\0"s, true, {{{"a", "b"}, {"z", "0"}}}, false},
        ReadCase{"CutShortInsideAString", {}, "a\0b\0c"s, true, {{{"a", "b"}}}, false},
        ReadCase{"CutShortOddCount", {{"z", "0"}}, "a\0"s, true, {{{"z", "0"}}}, false},
        ReadCase{"ClosedWithoutAnything", {{"z", "0"}}, ""s, true, {{{"z", "0"}}}, false},
        ReadCase{"ReadAfterTheEndReturnsAtOnce",
                 {},
                 "a\0"
                 "1\0\x04\0"s,
                 true,
                 {{{"a", "1"}}, {{"a", "1"}}},
                 false}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// A message whose end falls just before, on or just after the edge of the
// first (small) look at the stream or of a later (large) one, with the next
// message right behind it.
TEST(SocketObj, ReadsMessagesEndingAroundThePeekSizes) {
    for (size_t total : {4094u, 4095u, 4096u, 4097u, 4098u, 4100u, 4096u + 65536u, 4097u + 65536u}) {
        SCOPED_TRACE(total);
        // key "k", its value, and the end mark: 2 + value + 1 + 2 bytes.
        const Map first{{"k", std::string(total - 5, 'v')}};
        const Map second{{"n", "2"}};
        const std::string bytes = RawFraming::encode(first) + RawFraming::encode(second);
        ASSERT_EQ(RawFraming::encode(first).size(), total);
        PortBlock ports;
        SocketObj listener(ports.base());
        Forked writer([&] { return sendRaw(ports.base(), bytes, false, false); });
        listener.getConnection();
        Map m;
        listener >> m;
        EXPECT_EQ(m, first);
        Map next;
        listener >> next;
        EXPECT_EQ(next, second);
        listener.closeSock();
        listener.closeListener();
        EXPECT_EQ(writer.wait().exitCode, 0);
    }
}

TEST(SocketObj, ReadsLongMessagesWholeAndNeverPastTheirEnd) {
    PortBlock ports;
    SocketObj listener(ports.base());
    Map big;
    for (int i = 0; i < 20; ++i) big["key" + std::to_string(i)] = std::string(10000 + i, static_cast<char>('a' + i));
    std::string bytes = RawFraming::encode(big) + "after"s;
    Forked writer([&] { return sendRaw(ports.base(), bytes, false, false); });
    listener.getConnection();
    Map m;
    listener >> m;
    EXPECT_EQ(m, big);
    // What follows the message is still in the socket, untouched.
    std::string rest(16, '\0');
    ssize_t n;
    do n = recv(listener.sock, rest.data(), rest.size(), 0);
    while (n < 0 && errno == EINTR);
    ASSERT_GT(n, 0);
    EXPECT_EQ(rest.substr(0, static_cast<size_t>(n)), "after");
    listener.closeSock();
    EXPECT_EQ(writer.wait().exitCode, 0);
}

namespace {

struct CapCase {
    const char* name;
    const char* cap;     // QV_MAX_MESSAGE_BYTES, nullptr: unset
    size_t valueLength;  // of the one value in the message
    bool accepted;
};

void PrintTo(const CapCase& c, std::ostream* os) { *os << c.name; }

class SocketObjMessageCap : public testing::TestWithParam<CapCase> {};

}  // namespace

// A message over the cap drops its connection and adds nothing; the
// listener goes on accepting. "k\0" + value + "\0" + "\x04\0" is the size.
TEST_P(SocketObjMessageCap, RefusesMessagesOverTheCap) {
    const CapCase& c = GetParam();
    if (c.cap)
        setenv(SocketObj::kMessageCapVariable, c.cap, 1);
    else
        unsetenv(SocketObj::kMessageCapVariable);
    PortBlock ports;
    SocketObj listener(ports.base());
    Map sent{{"k", std::string(c.valueLength, 'v')}};
    Forked writer([&] { return sendRaw(ports.base(), RawFraming::encode(sent), false, false); });
    listener.getConnection();
    Map m{{"before", "1"}};
    listener >> m;
    if (c.accepted) {
        EXPECT_TRUE(listener.connected);
        EXPECT_EQ(m.at("k").size(), c.valueLength);
    } else {
        EXPECT_FALSE(listener.connected);
        EXPECT_EQ(listener.sock, -1);
        EXPECT_EQ(m, (Map{{"before", "1"}}));
    }
    listener.closeSock();
    EXPECT_EQ(writer.wait().exitCode, 0);

    Forked next([&] { return sendRaw(ports.base(), RawFraming::encode(Map{{"a", "1"}}), false, false); });
    listener.getConnection();
    Map again;
    listener >> again;
    EXPECT_EQ(again, (Map{{"a", "1"}}));
    listener.closeSock();
    listener.closeListener();
    EXPECT_EQ(next.wait().exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SocketObjMessageCap,
                         testing::Values(CapCase{"ExactlyTheCap", "1000", 1000 - 5, true},
                                         CapCase{"OneByteOver", "1000", 1000 - 4, false},
                                         CapCase{"OverSeveralPeeks", "100000", 300000, false},
                                         CapCase{"NotANumberMeansTheDefault", "lots", 300000, true},
                                         CapCase{"UnsetMeansTheDefault", nullptr, 300000, true}),
                         [](const testing::TestParamInfo<CapCase>& info) { return info.param.name; });

// A message that does not fit in memory (under the cap) closes that
// connection and leaves the reading process running.
TEST(SocketObj, MessageBeyondMemoryDropsOnlyItsConnection) {
    if (kAddressSanitizer) GTEST_SKIP() << SanitizerLimits::kAddressSpace;
    PortBlock ports;
    SocketObj listener(ports.base());
    const size_t valueLength = size_t(40) << 20;
    Forked writer([&] {
        return sendRaw(ports.base(), RawFraming::encode(Map{{"k", std::string(valueLength, 'v')}}), false, false);
    });
    Forked reader([&] {
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = size_t(16) << 20;
        std::ifstream status("/proc/self/statm");
        size_t pages = 0;
        status >> pages;
        limit.rlim_cur += pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
        setrlimit(RLIMIT_AS, &limit);
        listener.getConnection();
        Map m;
        listener >> m;
        return std::string(listener.connected ? "connected " : "dropped ") + std::to_string(m.size());
    });
    Forked::Outcome o = reader.wait(60000);
    EXPECT_EQ(o.exitCode, 0) << o.result;
    EXPECT_EQ(o.result, "dropped 0");
    listener.closeListener();
    writer.wait(60000);
}

TEST(SocketObj, ReadsAListAppendingToIt) {
    PortBlock ports;
    SocketObj listener(ports.base());
    RawClient raw(ports.base());
    listener.getConnection();
    raw.send("x\0\0y\0\x04\0"s);
    std::vector<std::string> l{"kept"};
    listener.input(l);
    EXPECT_EQ(l, (std::vector<std::string>{"kept", "x", "", "y"}));
    listener.closeSock();
}

// Two million empty strings: as a map they make one entry and are read;
// as a list each is a string object, far more than the message's bytes,
// so the message is refused and the list keeps what it had.
TEST(SocketObj, CountsWhatAMessageCostsInMemoryNotOnlyItsBytes) {
    const std::string bytes = std::string(size_t(2) << 20, '\0') + "\x04\0"s;
    PortBlock ports;
    SocketObj listener(ports.base());
    RawClient asMap(ports.base());
    listener.getConnection();
    asMap.send(bytes);
    Map m{{"kept", "1"}};
    listener >> m;
    EXPECT_TRUE(listener.connected);
    EXPECT_EQ(m, (Map{{"", ""}, {"kept", "1"}}));
    listener.closeSock();

    RawClient asList(ports.base());
    listener.getConnection();
    asList.send(bytes);
    std::vector<std::string> l{"kept"};
    listener.input(l);
    EXPECT_FALSE(listener.connected);
    EXPECT_EQ(l, std::vector<std::string>{"kept"});
}

struct WriteCase {
    const char* name;
    std::function<void(SocketObj&)> send;
    std::string bytes;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class SocketObjWriting : public testing::TestWithParam<WriteCase> {};

TEST_P(SocketObjWriting, SendsExactBytes) {
    PortBlock ports;
    RawListener raw(ports.base());
    SocketObj client(ports.base(), "127.0.0.1");
    ASSERT_TRUE(client.connected);
    RawClient peer = raw.accept();
    GetParam().send(client);
    client.closeSock();
    EXPECT_EQ(peer.readToClose(), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SocketObjWriting,
    testing::Values(WriteCase{"GoldenPing",
                              [](SocketObj& s) {
                                  s << Map{{"sysRequest", "Ping"}, {"sysClientId", "engine"}};
                              },
                              "sysClientId\0engine\0sysRequest\0Ping\0\x04\0"s},
                    WriteCase{"EmptyMap", [](SocketObj& s) { s << Map{}; }, "\x04\0"s},
                    WriteCase{"ByteWiseKeyOrder",
                              [](SocketObj& s) {
                                  s << Map{{"b", ""}, {"B", "x"}, {"a", "1"}};
                              },
                              "B\0x\0a\0"
                              "1\0b\0\0\x04\0"s},
                    WriteCase{"ListInItsOrder",
                              [](SocketObj& s) {
                                  s.output(std::vector<std::string>{"z", "", "a"});
                              },
                              "z\0\0a\0\x04\0"s},
                    WriteCase{"OneString", [](SocketObj& s) { s.output("abc"); }, "abc\0"s},
                    WriteCase{"TimeoutStoresOnlyAndChains",
                              [](SocketObj& s) {
                                  s << timeout(5) << Map{{"k", "v"}};
                                  EXPECT_EQ(s.timeoutSecs, 5);
                              },
                              "k\0v\0\x04\0"s},
                    WriteCase{"TwoMessages",
                              [](SocketObj& s) {
                                  s << Map{{"a", "1"}} << Map{{"b", "2"}};
                              },
                              "a\0"
                              "1\0\x04\0b\0"
                              "2\0\x04\0"s},
                    // A string ends at its first zero byte: the rest of a value read
                    // from binary data must not become keys and values of its own.
                    WriteCase{"ValueEndsAtItsZeroByte",
                              [](SocketObj& s) {
                                  s << Map{{"Data", "ab\0sysTransName\0Other"s}, {"sysTransName", "Mine"}};
                              },
                              "Data\0ab\0sysTransName\0Mine\0\x04\0"s},
                    WriteCase{"KeyEndsAtItsZeroByte",
                              [](SocketObj& s) {
                                  s << Map{{"k\0x"s, "v"}};
                              },
                              "k\0v\0\x04\0"s},
                    WriteCase{"ListStringEndsAtItsZeroByte",
                              [](SocketObj& s) {
                                  s.output(std::vector<std::string>{"a\0b"s, "c"});
                              },
                              "a\0c\0\x04\0"s}),
    [](const testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

TEST(SocketObj, ExchangesWithAPeerProcessInBothDirections) {
    PortBlock ports;
    // SocketObj as client of the raw fake peer, several messages on one
    // connection as in the engine's synchronous exchange.
    FakePeer peer(ports.port(1), {FakePeer::reply({{"sysResultStatus", "0"}})});
    SocketObj client(ports.port(1), "127.0.0.1");
    ASSERT_TRUE(client.connected);
    Map m{{"sysRequest", "Lock Engine"}};
    client << m >> m;
    EXPECT_EQ(m, (Map{{"sysRequest", "Lock Engine"}, {"sysResultStatus", "0"}}));
    m["sysRequest"] = "Unlock Engine";
    client << m >> m;
    EXPECT_EQ(m.at("sysRequest"), "Unlock Engine");
    client.closeSock();
    ASSERT_TRUE(peer.waitForClosedByOther(1));
    ASSERT_EQ(peer.maps().size(), 2u);
    EXPECT_EQ(peer.maps()[1].at("sysRequest"), "Unlock Engine");

    // SocketObj as server of a raw client in another process.
    SocketObj listener(ports.base());
    Forked client2([&] {
        RawClient raw(ports.base());
        raw.send(Map{{"sysRequest", "Ping"}});
        Map reply = raw.readMap();
        return reply.count("sysResultStatus") ? reply.at("sysResultStatus") : "no reply";
    });
    listener.getConnection();
    Map request;
    listener >> request;
    request["sysResultStatus"] = "0";
    listener << request;
    listener.closeSock();
    listener.closeListener();
    EXPECT_EQ(client2.wait().result, "0");
}

TEST(SocketObj, NothingListeningLeavesItUnconnectedWithoutException) {
    PortBlock ports;
    testing::internal::CaptureStderr();
    SocketObj client(ports.base(), "127.0.0.1");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(client.connected);
    EXPECT_EQ(client.sock, -1);
    EXPECT_NE(err.find("ERR: SocketObj::SocketObj() - connect failed\nNo server to connect to!"), std::string::npos)
        << err;
    EXPECT_EQ(err.find("gethostbyname"), std::string::npos) << "a dotted address needs no lookup";
    Map m{{"a", "1"}};
    client << m >> m;
    EXPECT_EQ(m, (Map{{"a", "1"}}));

    // A retry once something listens.
    SocketObj listener(ports.base());
    client.openSock();
    ASSERT_TRUE(client.connected);
    listener.getConnection();
    client << Map{{"b", "2"}};
    listener >> m;
    EXPECT_EQ(m.at("b"), "2");
    client.closeSock();
    listener.closeSock();
    listener.closeListener();
}

struct HostCase {
    const char* name;
    std::string host;
    bool throws;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class SocketObjHosts : public testing::TestWithParam<HostCase> {};

// Lookups run in a child with a network namespace of its own where it may
// have one: there, no name server is reachable and a failed lookup is quick
// and certain.
TEST_P(SocketObjHosts, ResolvesOrThrows) {
    PortBlock ports;
    const HostCase& c = GetParam();
    Forked child(
        [&]() -> std::string {
            unshare(CLONE_NEWNET);
            try {
                SocketObj s(ports.base(), c.host);
                return "no exception";
            } catch (const std::runtime_error& e) {
                return e.what();
            }
        },
        true);
    Forked::Outcome o = child.wait(60000);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    if (c.throws) {
        EXPECT_EQ(o.result, "SocketObj::SocketObj() - gethostbyname() failed >" + c.host + "<");
        std::string line = "ERR: SocketObj::SocketObj() - gethostbyname failed >" + c.host + "<";
        size_t count = 0;
        for (size_t at = o.err.find(line); at != std::string::npos; at = o.err.find(line, at + 1)) ++count;
        EXPECT_EQ(count, 10u) << o.err;
    } else {
        EXPECT_EQ(o.result, "no exception");
        EXPECT_EQ(o.err.find("gethostbyname"), std::string::npos) << o.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SocketObjHosts,
                         testing::Values(HostCase{"Unresolvable", "qv-no-such-host.invalid", true},
                                         HostCase{"DigitFirstButNotDotted", "1qv-no-such-host.invalid", true},
                                         HostCase{"DottedAddress", "127.0.0.1", false}),
                         [](const testing::TestParamInfo<HostCase>& info) { return info.param.name; });

struct ClosedPeerCase {
    const char* name;
    bool reset;
};

void PrintTo(const ClosedPeerCase& c, std::ostream* os) { *os << c.name; }

class SocketObjClosedPeer : public testing::TestWithParam<ClosedPeerCase> {};

TEST_P(SocketObjClosedPeer, SendingFailsQuietly) {
    PortBlock ports;
    RawListener raw(ports.base());
    SocketObj client(ports.base(), "127.0.0.1");
    ASSERT_TRUE(client.connected);
    {
        RawClient peer = raw.accept();
        if (GetParam().reset) peer.reset();
    }
    Map m{{"sysRequest", "Ping"}, {"Data", std::string(1000, 'x')}};
    for (int i = 0; i < 100 && client.connected; ++i) {
        client << m;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(client.connected) << "the process is still here: no SIGPIPE ended it";
    client.closeSock();
}

INSTANTIATE_TEST_SUITE_P(Cases, SocketObjClosedPeer,
                         testing::Values(ClosedPeerCase{"OrderlyClose", false}, ClosedPeerCase{"Reset", true}),
                         [](const testing::TestParamInfo<ClosedPeerCase>& info) { return info.param.name; });

// Once the stop is asked, a message still goes out whole to a peer that
// keeps up with it; one whose peer reads nothing, or too slowly, is cut
// kStopSendSecs after the send found the stop, and bytesSent says how much
// of it the peer got. The stop is asked before the send, or its handler
// lands between the send's look at the flag and the blocking call that
// look guards, where it interrupts no system call; that call may find room
// for part of the message or, behind earlier bytes the peer left unread,
// none at all.
struct StopSendCase {
    const char* name;
    bool peerReads;
    bool stopBetween;
    bool connectionFull;  // the peer's side already holds all it takes
};

void PrintTo(const StopSendCase& c, std::ostream* os) { *os << c.name; }

class SocketObjStopSend : public testing::TestWithParam<StopSendCase> {};

namespace {

using Clock = std::chrono::steady_clock;

// The stop as the sending child sees it, through SocketObj's seam: when the
// send first looked at the flag, where its bound starts, and whether the
// stop landed right there.
struct StopLanding {
    volatile std::sig_atomic_t flag = 0;
    int fd = -1;
    bool landBetween = false;
    bool looked = false;
    bool landed = false;
    Clock::time_point at;
};
StopLanding landing;

// What a stop handler does (EngineStop's does the same on the connection
// it serves): raise the flag, cut the connection's blocking sends.
void atFirstStopCheck(bool stopping) {
    if (landing.looked) return;
    landing.looked = true;
    landing.at = Clock::now();
    if (stopping || !landing.landBetween) return;
    landing.flag = 1;
    SocketObj::cutBlockingSends(landing.fd);
    landing.landed = true;
}

// Writes to `fd` until nothing more fits, also after the kernel has had
// time to move bytes over to a peer that reads nothing; returns how much
// that was.
size_t fill(int fd) {
    const std::string chunk(64 * 1024, 'f');
    size_t filled = 0;
    for (bool moved = true; moved;) {
        moved = false;
        ssize_t n;
        while ((n = send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL)) > 0) {
            filled += static_cast<size_t>(n);
            moved = true;
        }
        pollfd room{fd, POLLOUT, 0};
        poll(&room, 1, 500);
    }
    return filled;
}

// Run in a child, so that a send the stop does not bound fails the test
// by its time-out instead of holding the suite.
std::string sendUnderStop(int port, const StopSendCase& c, const Map& message) {
    SocketObj client(port, "127.0.0.1");
    if (!client.connected) return "not connected";
    const size_t filled = c.connectionFull ? fill(client.sock) : 0;
    landing.flag = c.stopBetween ? 0 : 1;
    landing.fd = client.sock;
    landing.landBetween = c.stopBetween;
    client.stopFlag = &landing.flag;
    SocketObj::afterStopCheck = atFirstStopCheck;
    client << message;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - landing.at);
    std::ostringstream out;
    out << took.count() << " " << client.sendCut << " " << client.connected << " " << client.bytesSent << " "
        << landing.landed << " " << filled;
    return out.str();
}

}  // namespace

TEST_P(SocketObjStopSend, ASendOnceTheStopIsAskedEndsWithinItsBound) {
    const StopSendCase& c = GetParam();
    // Far more than the socket buffers of both ends hold.
    const Map message{{"Filler", std::string(16 << 20, 'x')}};
    const size_t messageBytes = RawFraming::encode(message).size();
    // What the sender may take past its bound: being scheduled again, which
    // takes longer on a busy machine and in the sanitizer build.
    const auto slack = std::chrono::milliseconds(Patience::bound(1000));
    PortBlock ports;
    RawListener raw(ports.base());
    Forked sender([&] { return sendUnderStop(ports.base(), c, message); });
    RawClient peer = raw.accept();
    std::string got;
    if (c.peerReads) got = peer.readToClose(30000);
    const Forked::Outcome out = sender.wait(30000);
    ASSERT_FALSE(out.timedOut) << "the send was not bounded by the stop";
    // What the sender had moved reaches the peer once it reads.
    if (!c.peerReads) got = peer.readToClose(30000);

    long long tookMs = -1;
    int cut = -1, connected = -1, bytesSent = -1, landed = -1;
    size_t filled = 0;
    std::istringstream(out.result) >> tookMs >> cut >> connected >> bytesSent >> landed >> filled;
    ASSERT_GE(tookMs, 0) << out.result;
    ASSERT_EQ(c.connectionFull, filled > 0) << out.result;
    EXPECT_EQ(landed, c.stopBetween ? 1 : 0) << "where the stop landed";
    EXPECT_LE(std::chrono::milliseconds(tookMs), std::chrono::seconds(SocketObj::kStopSendSecs) + slack);
    ASSERT_GE(got.size(), filled);
    EXPECT_EQ(static_cast<size_t>(bytesSent), got.size() - filled);
    if (got.size() - filled == messageBytes) {
        EXPECT_TRUE(c.peerReads);
        EXPECT_EQ(connected, 1);
        EXPECT_EQ(cut, 0);
        return;
    }
    if (c.peerReads)
        std::cout << "note: the reader kept up with " << got.size() << " of " << messageBytes
                  << " bytes only; the stop cut the rest after " << tookMs << " ms\n";
    EXPECT_GE(std::chrono::milliseconds(tookMs),
              std::chrono::seconds(SocketObj::kStopSendSecs) - std::chrono::milliseconds(100));
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(cut, 1);
    if (!c.connectionFull) {
        EXPECT_GT(bytesSent, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SocketObjStopSend,
                         testing::Values(StopSendCase{"PeerReads", true, false, false},
                                         StopSendCase{"PeerReadsNothing", false, false, false},
                                         StopSendCase{"StopBetweenCheckAndSendPeerReads", true, true, false},
                                         StopSendCase{"StopBetweenCheckAndSendPeerReadsNothing", false, true, false},
                                         StopSendCase{"StopBetweenCheckAndSendNoRoomLeft", false, true, true}),
                         [](const testing::TestParamInfo<StopSendCase>& info) { return info.param.name; });

struct UnansweredCase {
    const char* name;
    bool resetting;    // the listener resets unanswered connections
    bool byChild;      // a forked child takes the connection; the listener's process closes its copy
    bool answered;     // a reply is sent before the close
    const char* seen;  // what the client's PeerClient makes of it
};

void PrintTo(const UnansweredCase& c, std::ostream* os) { *os << c.name; }

class SocketObjUnanswered : public testing::TestWithParam<UnansweredCase> {};

const char* outcomeName(PeerClient::Outcome o) {
    switch (o) {
    case PeerClient::Outcome::NoConnection:
        return "NoConnection";
    case PeerClient::Outcome::Closed:
        return "Closed";
    case PeerClient::Outcome::Broken:
        return "Broken";
    case PeerClient::Outcome::Replied:
        return "Replied";
    }
    return "?";
}

// The option of a connection as the kernel holds it: "on/seconds".
std::string lingerOf(int fd) {
    linger l{};
    socklen_t len = sizeof l;
    if (getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &len) != 0) return "error";
    return std::to_string(l.l_onoff) + "/" + std::to_string(l.l_linger);
}

// A process that read the whole request and ends without a byte of answer
// (as a request child killed there does) breaks the client's exchange once
// its listener resets unanswered connections; an answer still ends in an
// orderly close. The accepted connection takes the option from the
// listener: it is there before anything was done on the connection.
TEST_P(SocketObjUnanswered, AConnectionClosedBeforeItsAnswerBreaksTheExchange) {
    const UnansweredCase& c = GetParam();
    PortBlock ports;
    SocketObj listener(ports.base());
    if (c.resetting) listener.resetUnanswered();
    Forked client([&] {
        Map m{{"sysRequest", "Ping"}};
        return std::string(outcomeName(PeerClient("127.0.0.1", ports.base()).readDeadline(10).exchange(m)));
    });
    listener.getConnection();
    EXPECT_EQ(lingerOf(listener.sock), c.resetting ? "1/0" : "0/0") << "as accepted";
    Map request;
    listener >> request;
    ASSERT_EQ(request.at("sysRequest"), "Ping");
    if (c.byChild) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            listener.closeListener();
            if (c.answered) listener << Map{{"sysResultStatus", "0"}};
            _exit(0);
        }
        // The daemon's copy goes first, as in the accept loop.
        listener.closeSock();
        ASSERT_EQ(waitpid(child, nullptr, 0), child);
    } else {
        if (c.answered) {
            listener << Map{{"sysResultStatus", "0"}};
            EXPECT_EQ(lingerOf(listener.sock), "0/0") << "after the answer";
        }
        listener.closeSock();
    }
    listener.closeListener();
    EXPECT_EQ(client.wait().result, c.seen);
}

INSTANTIATE_TEST_SUITE_P(Cases, SocketObjUnanswered,
                         testing::Values(UnansweredCase{"ResettingClosedUnanswered", true, false, false, "Broken"},
                                         UnansweredCase{"ResettingChildEndsUnanswered", true, true, false, "Broken"},
                                         UnansweredCase{"ResettingAnswered", true, false, true, "Replied"},
                                         UnansweredCase{"ResettingChildAnswers", true, true, true, "Replied"},
                                         UnansweredCase{"PlainClosedUnanswered", false, false, false, "Closed"},
                                         UnansweredCase{"PlainChildEndsUnanswered", false, true, false, "Closed"}),
                         [](const testing::TestParamInfo<UnansweredCase>& info) { return info.param.name; });

TEST(SocketObj, EmptyObjectHoldsNoDescriptor) {
    int stdinFlags = fcntl(0, F_GETFD);
    SocketObj empty;
    EXPECT_FALSE(empty.connected);
    EXPECT_EQ(empty.sock, -1);
    EXPECT_EQ(empty.listenSock, -1);
    Map m{{"a", "1"}};
    empty << m >> m;
    EXPECT_EQ(m, (Map{{"a", "1"}}));
    empty.closeSock();
    empty.closeListener();
    EXPECT_EQ(fcntl(0, F_GETFD), stdinFlags) << "descriptor 0 must not be touched";
}

// The copy a connection is handed to serves it to the end; the object that
// let go of it closes nothing when it closes.
TEST(SocketObj, AReleasedConnectionStaysWithTheCopyThatTookIt) {
    PortBlock ports;
    SocketObj listener(ports.base());
    RawClient client(ports.base());
    listener.getConnection();
    SocketObj owner = listener;
    listener.release();
    EXPECT_FALSE(listener.connected);
    EXPECT_EQ(listener.sock, -1);
    listener.closeSock();
    owner << Map{{"a", "1"}};
    EXPECT_EQ(client.readMap(), (Map{{"a", "1"}}));
    owner.closeSock();
    EXPECT_TRUE(client.peerClosed());
    listener.closeListener();
}

TEST(SocketObj, DescriptorsAreCloseOnExecAndListenerAcceptsRepeatedly) {
    PortBlock ports;
    SocketObj listener(ports.base());
    EXPECT_TRUE(fcntl(listener.listenSock, F_GETFD) & FD_CLOEXEC);
    for (int round = 0; round < 2; ++round) {
        SocketObj client(ports.base(), "127.0.0.1");
        ASSERT_TRUE(client.connected);
        EXPECT_TRUE(fcntl(client.sock, F_GETFD) & FD_CLOEXEC);
        testing::internal::CaptureStderr();
        listener.getConnection();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("SocketObj::getConnection() - incoming connection from 127.0.0.1"), std::string::npos)
            << err;
        EXPECT_TRUE(listener.connected);
        EXPECT_TRUE(fcntl(listener.sock, F_GETFD) & FD_CLOEXEC);
        client << Map{{"round", std::to_string(round)}};
        Map m;
        listener >> m;
        EXPECT_EQ(m.at("round"), std::to_string(round));
        listener.closeSock();
        client.closeSock();
    }
    listener.closeListener();
}

TEST(SocketObj, ListenerOnATakenPortThrows) {
    PortBlock ports;
    SocketObj first(ports.base());
    testing::internal::CaptureStderr();
    try {
        SocketObj second(ports.base());
        ADD_FAILURE() << "no exception";
        second.closeListener();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "SocketObj::SocketObj() - bind() failed");
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERR: bind failed\nbind: "), std::string::npos) << err;
    first.closeListener();
}

TEST(SocketObj, AListenerOutOfDescriptorsWaitsAndAcceptsOnceTheyAreBack) {
    if (kAddressSanitizer) GTEST_SKIP() << SanitizerLimits::kDescriptors;
    PortBlock ports;
    SocketObj listener(ports.base());
    Forked daemon(
        [&listener] {
            for (int served = 0; served < 2; ++served) {
                listener.getConnection("Test::run()");
                Map m;
                listener >> m;
                listener << Map{{"served", m["n"]}};
                listener.closeSock();
            }
            return std::string("served");
        },
        true);
    rlimit old{};
    ASSERT_EQ(prlimit(daemon.pid(), RLIMIT_NOFILE, nullptr, &old), 0);
    rlimit low{3, old.rlim_max};  // below every descriptor the child holds
    ASSERT_EQ(prlimit(daemon.pid(), RLIMIT_NOFILE, &low, nullptr), 0);
    // An accept already waiting may hold its descriptor from before the
    // limit fell; the second cannot.
    RawClient first(ports.base());
    RawClient second(ports.base());
    first.send(Map{{"n", "1"}});
    second.send(Map{{"n", "2"}});
    const std::string warning = "WARN: Test::run() - accept: Too many open files\n";
    EXPECT_TRUE(eventually([&] { return daemon.errSoFar().find(warning) != std::string::npos; }, 10000));
    ASSERT_EQ(prlimit(daemon.pid(), RLIMIT_NOFILE, &old, nullptr), 0);

    EXPECT_EQ(first.readMap()["served"], "1");
    EXPECT_EQ(second.readMap()["served"], "2");
    Forked::Outcome out = daemon.wait();
    EXPECT_EQ(out.result, "served") << out.err;
    size_t at = out.err.find(warning);
    ASSERT_NE(at, std::string::npos) << out.err;
    EXPECT_EQ(out.err.find(warning, at + 1), std::string::npos) << "logged once per run of errors\n" << out.err;
    listener.closeListener();
}
