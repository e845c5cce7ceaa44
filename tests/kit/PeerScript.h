// What a fake peer answers, and what it records: shared by the FakePeer
// class (in the test) and the fake_peer program.
//
// Both files use one encoding: a sequence of tokens, each its decimal
// length, ':' and its bytes, so any byte (zero and 0x04 included) survives.
// The record file is only ever appended to, one whole record per write, so
// it stays readable when the peer is killed.
#pragma once

#include <map>
#include <string>
#include <vector>

struct PeerAnswer {
    enum Kind {
        Reply,      // the request with `map` merged over it
        ReplyOnly,  // `map` alone
        Silent,     // nothing; keep reading the connection
        Close,      // nothing; close the connection
        HangUp,     // close as soon as the connection is accepted
        Reset,      // nothing; reset the connection (a close with SO_LINGER 0)
        CutShort    // `map` alone without its end of message; close the connection
    };
    Kind kind = Reply;
    std::map<std::string, std::string> map;
};

// How one connection is answered: the n-th message gets answers[n]; when
// the messages outnumber the answers, the last one repeats (so a Reply keeps
// serving an engine-style exchange until the other side closes). An empty
// list means Silent.
struct PeerConnScript {
    std::vector<PeerAnswer> answers;
    const PeerAnswer& answerFor(size_t message) const;
};

struct PeerScript {
    std::vector<PeerConnScript> connections;  // in accept order
    PeerConnScript otherwise;                 // every later connection

    const PeerConnScript& forConnection(size_t index) const;
    std::string serialize() const;
    static PeerScript parse(const std::string& bytes);
};

struct PeerRecord {
    enum Type : char { Ready = 'R', Accepted = 'A', Message = 'M', Ended = 'E' };
    Type type = Message;
    int connection = -1;               // index in accept order
    std::vector<std::string> strings;  // Message: the strings received

    std::string serialize() const;
    // Every complete record of a record file's contents.
    static std::vector<PeerRecord> parseAll(const std::string& bytes);
};
