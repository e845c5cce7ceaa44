/*
 * Turns a PeerScript and its PeerRecords into the shared token encoding and back. put() writes one
 * token and take() reads one, reporting a cut-off. takeCount() and takeToken() turn that cut-off
 * into std::runtime_error, which script parsing wants and record parsing does not. A script is
 * written as the connection count, each connection, then `otherwise`; a connection is its answer
 * count and, for each answer, its kind number, its pair count and the pairs. parseAll() reads
 * records up to the first incomplete one, so a record cut off by a killed peer is dropped rather
 * than thrown on.
 */
#include "PeerScript.h"

#include <stdexcept>

namespace {

// The token "ab" becomes "2:ab", and an empty token becomes "0:".
void put(std::string& out, const std::string& token) {
    out += std::to_string(token.size());
    out += ':';
    out += token;
}

// Reads the next token at `pos`; false when the bytes end before it does.
bool take(const std::string& in, size_t& pos, std::string& token) {
    size_t colon = in.find(':', pos);
    // A colon right at `pos` leaves no length digits, which counts as cut short, as does a missing
    // colon.
    if (colon == std::string::npos || colon == pos) return false;
    size_t length = std::stoul(in.substr(pos, colon - pos));
    // Example: at "5:abc" the length 5 runs past the 3 bytes left, so false, with `pos` unchanged.
    if (colon + 1 + length > in.size()) return false;
    token = in.substr(colon + 1, length);
    pos = colon + 1 + length;
    return true;
}

size_t takeCount(const std::string& in, size_t& pos) {
    std::string token;
    if (!take(in, pos, token)) throw std::runtime_error("peer script is cut short");
    return std::stoul(token);
}

std::string takeToken(const std::string& in, size_t& pos) {
    std::string token;
    if (!take(in, pos, token)) throw std::runtime_error("peer script is cut short");
    return token;
}

void putConn(std::string& out, const PeerConnScript& c) {
    put(out, std::to_string(c.answers.size()));
    for (const PeerAnswer& a : c.answers) {
        put(out, std::to_string(static_cast<int>(a.kind)));
        put(out, std::to_string(a.map.size()));
        for (const auto& [k, v] : a.map) {
            put(out, k);
            put(out, v);
        }
    }
}

PeerConnScript takeConn(const std::string& in, size_t& pos) {
    PeerConnScript c;
    size_t answers = takeCount(in, pos);
    for (size_t i = 0; i < answers; ++i) {
        PeerAnswer a;
        // The kind travels as the number of its enumerator, as putConn() wrote it.
        a.kind = static_cast<PeerAnswer::Kind>(takeCount(in, pos));
        size_t pairs = takeCount(in, pos);
        for (size_t j = 0; j < pairs; ++j) {
            std::string k = takeToken(in, pos);
            a.map[k] = takeToken(in, pos);
        }
        c.answers.push_back(std::move(a));
    }
    return c;
}

}  // namespace

const PeerAnswer& PeerConnScript::answerFor(size_t message) const {
    // A static answer, so the reference returned for an empty list stays valid.
    static const PeerAnswer silent{PeerAnswer::Silent, {}};
    if (answers.empty()) return silent;
    // With answers {Reply, Close}, message 0 gets Reply and messages 1, 2, ... all get Close.
    return message < answers.size() ? answers[message] : answers.back();
}

const PeerConnScript& PeerScript::forConnection(size_t index) const {
    // Connections past the listed ones all share `otherwise`.
    return index < connections.size() ? connections[index] : otherwise;
}

std::string PeerScript::serialize() const {
    std::string out;
    put(out, std::to_string(connections.size()));
    for (const PeerConnScript& c : connections) putConn(out, c);
    putConn(out, otherwise);
    return out;
}

PeerScript PeerScript::parse(const std::string& bytes) {
    PeerScript s;
    size_t pos = 0;
    size_t n = takeCount(bytes, pos);
    for (size_t i = 0; i < n; ++i) s.connections.push_back(takeConn(bytes, pos));
    s.otherwise = takeConn(bytes, pos);
    return s;
}

std::string PeerRecord::serialize() const {
    std::string out;
    put(out, std::string(1, static_cast<char>(type)));
    put(out, std::to_string(connection));
    put(out, std::to_string(strings.size()));
    for (const std::string& s : strings) put(out, s);
    return out;
}

std::vector<PeerRecord> PeerRecord::parseAll(const std::string& bytes) {
    std::vector<PeerRecord> records;
    size_t pos = 0;
    for (;;) {
        size_t start = pos;
        std::string type, conn, count;
        // A type token longer than one byte also ends the reading.
        if (!take(bytes, pos, type) || !take(bytes, pos, conn) || !take(bytes, pos, count) || type.size() != 1) break;
        PeerRecord r;
        r.type = static_cast<Type>(type[0]);
        r.connection = std::stoi(conn);
        size_t n = std::stoul(count);
        bool whole = true;
        for (size_t i = 0; i < n && whole; ++i) {
            std::string s;
            whole = take(bytes, pos, s);
            r.strings.push_back(std::move(s));
        }
        // A record missing some of its strings is not kept, and reading stops before it.
        if (!whole) {
            pos = start;
            break;
        }
        records.push_back(std::move(r));
    }
    return records;
}
