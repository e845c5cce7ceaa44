// A scripted peer in a process of its own (the fake_peer program): it
// listens on a port, records every message it receives, and answers each
// connection as the script says. It plays node controller, pinger, servlet
// or engine for the program under test.
//
//   FakePeer servlet(ports.port(1), {FakePeer::reply({{"sysResultStatus", "0"}})});
//   ... run the program under test ...
//   ASSERT_TRUE(servlet.waitForMaps(1));
//   EXPECT_EQ(servlet.maps()[0].at("sysRequest"), "Ping");
//
// The script lists connections in accept order; each connection lists how
// its messages are answered, and its last answer repeats for further
// messages (so reply() serves an engine-style exchange of several messages
// until the other side closes). Connections past the script are answered
// like `otherwise`, which defaults to the script's last connection (or to
// reply() when the script is empty).
//
// The constructor returns once the peer listens, and throws when it cannot.
// stop() and the destructor kill and reap it; the records stay readable.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "PeerScript.h"

class FakePeer {
public:
    using Map = std::map<std::string, std::string>;

    // The request with `add` merged over it (the system's usual reply).
    static PeerAnswer reply(Map add = {});
    // `m` alone, whatever was asked.
    static PeerAnswer replyOnly(Map m);
    // No reply; the connection stays open and is read until the other side closes.
    static PeerAnswer silent();
    // No reply; the peer closes the connection after reading the message.
    static PeerAnswer close();
    // The peer closes the connection as soon as it accepts it (first answer only).
    static PeerAnswer hangUp();
    // No reply; the peer resets the connection after reading the message,
    // as a peer that dies with a request unanswered may.
    static PeerAnswer reset();
    // `m` alone without its end of message, and the connection closed in
    // order: a reply cut short, as by a peer that dies while it answers.
    static PeerAnswer cutShort(Map m);

    struct Conn {
        Conn(PeerAnswer a) : answers{std::move(a)} {}
        Conn(std::initializer_list<PeerAnswer> list) : answers(list) {}
        std::vector<PeerAnswer> answers;
    };

    explicit FakePeer(int port, const std::vector<Conn>& script = {});
    FakePeer(int port, const std::vector<Conn>& script, const Conn& otherwise);
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;
    ~FakePeer();

    void stop();

    // Every message as a map (an odd or empty message gives an empty map).
    std::vector<Map> maps() const;
    // Every message as received, with its connection index.
    std::vector<PeerRecord> messages() const;
    int connections() const;
    // Connections that the other side closed (seen as the end of the stream).
    int closedByOther() const;

    bool waitForMaps(size_t n, int timeoutMs = 10000) const;
    bool waitForConnections(int n, int timeoutMs = 10000) const;
    bool waitForClosedByOther(int n, int timeoutMs = 10000) const;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }

private:
    void launch(const PeerScript& script);
    std::vector<PeerRecord> records() const;
    template <typename Pred>
    bool waitFor(Pred done, int timeoutMs) const;

    int port_;
    mutable pid_t pid_ = -1;  // -1 once reaped
    std::string dir_;
};
