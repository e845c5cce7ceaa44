// One request/reply exchange of a request child with its own engine, at the
// address of the environment (D_EROR_ENGINEHOSTNAME, D_EROR_ENGINESOCKET).
//
// The connection is closed as soon as the reply is read: while a
// synchronous exchange stays open the daemon serves nobody else.
//
// Holds no state; the socket it opens is closed before it returns.
#pragma once

#include <map>
#include <string>

class EngineLink {
public:
    typedef std::map<std::string, std::string> Map;

    // Sends `m` and replaces it with the engine's reply. Returns false, with
    // `m` empty, when the engine cannot be reached (unset or bad address, no
    // connection) or closes the connection without a reply.
    static bool exchange(Map& m);
    // "host:port" as configured, for messages.
    static std::string address();
};
