// One request/reply exchange with a peer on the system's message protocol:
// connect, send one map, empty it, read the reply into it, close.
//
// Each call opens and closes its own connection; nothing outlives the call,
// so it is safe in any process. A host name that cannot be resolved throws
// std::runtime_error (the socket's message).
#pragma once

#include <map>
#include <string>

enum class ExchangeResult {
    NoConnection,  // no connection could be made; the map is unchanged
    Broken,        // the peer closed before a whole reply arrived
    Replied        // a whole reply (possibly empty) is in the map
};

ExchangeResult exchangeMap(const std::string& host, int port, std::map<std::string, std::string>& m);
