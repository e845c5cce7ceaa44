// The fake peer answers as scripted and records what it receives.
#include <gtest/gtest.h>

#include "FakePeer.h"
#include "PortBlock.h"
#include "RawClient.h"

using namespace std::string_literals;
using Map = std::map<std::string, std::string>;

namespace {

// One scripted exchange: the peer's script, then, for each connection opened in turn, the messages
// sent, the replies expected and whether the peer closes first. The three per-connection vectors
// must have one entry per connection.
struct ExchangeCase {
    const char* name;
    std::vector<FakePeer::Conn> script;
    std::vector<std::vector<Map>> sent;     // per connection, the messages sent in turn
    std::vector<std::vector<Map>> replies;  // per connection, the reply to each (empty: none)
    std::vector<bool> peerClosesFirst;      // per connection
};

// Makes gtest print a case by its name rather than by its maps.
void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

class FakePeerExchanges : public testing::TestWithParam<ExchangeCase> {};

}  // namespace

TEST_P(FakePeerExchanges, AnswersAsScripted) {
    const ExchangeCase& c = GetParam();
    PortBlock ports;
    FakePeer peer(ports.base(), c.script);
    size_t total = 0;
    for (size_t conn = 0; conn < c.sent.size(); ++conn) {
        SCOPED_TRACE("connection " + std::to_string(conn));
        RawClient client(ports.base());
        for (size_t i = 0; i < c.sent[conn].size(); ++i) {
            client.send(c.sent[conn][i]);
            ++total;
            // An empty expected map means no reply is read. The test waits instead until the peer
            // has recorded every message sent so far, so the close check below does not race a
            // peer still reading.
            const Map& expected = c.replies[conn][i];
            if (expected.empty()) {
                ASSERT_TRUE(peer.waitForMaps(total));
                continue;
            }
            EXPECT_EQ(client.readMap(), expected);
        }
        // Waits 5000 ms when a close is expected, but only 200 ms to see that an open connection
        // stays open, which keeps the open cases quick.
        EXPECT_EQ(client.peerClosed(c.peerClosesFirst[conn] ? 5000 : 200), c.peerClosesFirst[conn]);
    }
    ASSERT_TRUE(peer.waitForMaps(total));
    std::vector<Map> all;
    for (const auto& conn : c.sent) all.insert(all.end(), conn.begin(), conn.end());
    // Messages from all connections are recorded in the order sent, one connection after another.
    EXPECT_EQ(peer.maps(), all);
    EXPECT_EQ(peer.connections(), static_cast<int>(c.sent.size()));
}

// In ReplyMergesIntoTheRequest, the request {a:1, b:2} is overlaid with the script's
// {sysResultStatus:0, a:new}, so a becomes new and b stays. Past a connection's last answer, or
// the script's last connection, the last one repeats, and an empty script echoes each request.
INSTANTIATE_TEST_SUITE_P(
    Cases, FakePeerExchanges,
    testing::Values(ExchangeCase{"ReplyMergesIntoTheRequest",
                                 {FakePeer::reply({{"sysResultStatus", "0"}, {"a", "new"}})},
                                 {{{{"a", "1"}, {"b", "2"}}}},
                                 {{{{"a", "new"}, {"b", "2"}, {"sysResultStatus", "0"}}}},
                                 {false}},
                    ExchangeCase{"ReplyOnlySendsTheScriptedMap",
                                 {FakePeer::replyOnly({{"x", "y"}})},
                                 {{{{"a", "1"}}}},
                                 {{{{"x", "y"}}}},
                                 {false}},
                    ExchangeCase{
                        "SilentKeepsTheConnectionOpen", {FakePeer::silent()}, {{{{"a", "1"}}}}, {{{}}}, {false}},
                    ExchangeCase{"CloseAfterReading", {FakePeer::close()}, {{{{"a", "1"}}}}, {{{}}}, {true}},
                    ExchangeCase{"HangUpReadsNothing", {FakePeer::hangUp()}, {{}}, {{}}, {true}},
                    ExchangeCase{"SeveralMessagesOnOneConnectionLastAnswerRepeats",
                                 {FakePeer::Conn{FakePeer::reply({{"n", "1"}}), FakePeer::reply({{"n", "2"}})}},
                                 {{{{"m", "a"}}, {{"m", "b"}}, {{"m", "c"}}}},
                                 {{{{"m", "a"}, {"n", "1"}}, {{"m", "b"}, {"n", "2"}}, {{"m", "c"}, {"n", "2"}}}},
                                 {false}},
                    ExchangeCase{"ConnectionsInOrderThenTheLastRepeats",
                                 {FakePeer::replyOnly({{"c", "0"}}), FakePeer::replyOnly({{"c", "1"}})},
                                 {{{{"q", "0"}}}, {{{"q", "1"}}}, {{{"q", "2"}}}},
                                 {{{{"c", "0"}}}, {{{"c", "1"}}}, {{{"c", "1"}}}},
                                 {false, false, false}},
                    ExchangeCase{"EmptyScriptEchoes", {}, {{{{"a", "1"}}}}, {{{{"a", "1"}}}}, {false}}),
    [](const testing::TestParamInfo<ExchangeCase>& info) { return info.param.name; });

TEST(FakePeer, OtherwiseAnswersConnectionsPastTheScript) {
    PortBlock ports;
    // The third argument answers every connection past the scripted list, so the first gets c=0
    // and the next two get c=later, instead of the last scripted answer repeating.
    FakePeer peer(ports.base(), {FakePeer::replyOnly({{"c", "0"}})}, FakePeer::replyOnly({{"c", "later"}}));
    for (const char* expected : {"0", "later", "later"}) {
        RawClient client(ports.base());
        client.send(Map{{"q", "x"}});
        EXPECT_EQ(client.readMap().at("c"), expected);
    }
}

TEST(FakePeer, RecordsSurviveItsDeathAndKeepTheirBytes) {
    PortBlock ports;
    FakePeer peer(ports.base(), {FakePeer::silent()});
    RawClient client(ports.base());
    // Three strings: k, a 0x04 followed by x, and odd. The 0x04 is an ordinary byte here because
    // it is not a string of its own, and the odd count makes the message no map.
    client.send("k\0\x04x\0odd\0\x04\0"s);
    // Larger than the 65536 bytes fake_peer reads at once, so the message must be put together
    // over several reads.
    client.send(Map{{"Data", std::string(100000, 'd')}});
    ASSERT_TRUE(peer.waitForMaps(2));
    peer.stop();
    std::vector<PeerRecord> messages = peer.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].strings, (std::vector<std::string>{"k", "\x04x", "odd"}));
    EXPECT_TRUE(peer.maps()[0].empty()) << "an odd message is no map";
    EXPECT_EQ(peer.maps()[1].at("Data").size(), 100000u);
    EXPECT_EQ(messages[1].connection, 0);
}

TEST(FakePeer, ScriptedBytesArriveUnchanged) {
    PortBlock ports;
    FakePeer peer(ports.base(), {FakePeer::replyOnly({{"k", "\x04"}})});
    RawClient client(ports.base());
    client.send(Map{});
    // Closing the write side lets the peer see the end of the connection and close its own, so
    // readToClose returns after the reply.
    client.shutdownWrite();
    // The value 0x04 goes out as it is, followed by its NUL, then the end-of-message 0x04 and NUL.
    EXPECT_EQ(client.readToClose(2000), "k\0\x04\0\x04\0"s);
}

TEST(FakePeer, AReplyCutShortLacksItsEndOfMessage) {
    PortBlock ports;
    FakePeer peer(ports.base(), {FakePeer::cutShort({{"k", "v"}})});
    RawClient client(ports.base());
    client.send(Map{});
    // encode gives k, NUL, v, NUL and the two end-of-message bytes. The peer drops those two and
    // then closes.
    EXPECT_EQ(client.readToClose(2000), "k\0v\0"s);
}

TEST(FakePeer, ThrowsWhenThePortIsTaken) {
    PortBlock ports;
    FakePeer first(ports.base());
    // The second peer cannot listen on the port the first holds, so its constructor throws.
    EXPECT_THROW(FakePeer second(ports.base()), std::runtime_error);
}
