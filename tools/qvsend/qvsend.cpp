/*
 * qvsend - sends one message to the engine (or to a servlet) and prints the
 * reply.
 *
 * Usage: qvsend [-w seconds] host:port key=value [key=value ...]
 *
 * Builds one map from the key=value arguments (the first "=" splits; a value
 * may be empty or hold further "="), adds sysClientId "qvsend" and sysReply
 * "True" when they are not given, sends it on one TCP connection in the
 * system's framing, waits for one reply (at most -w seconds, 30 by default)
 * and prints the request and the reply, one "key = value" line each, in key
 * order. With sysReply=False nothing is awaited. A reply cut short is printed
 * as far as it came, marked so, and counts as none.
 *
 * Exit status: 0 when a whole reply came without sysResultStatus "-1" (or,
 * none awaited, the request left whole), 1 when the reply says "-1", 2 when
 * no connection could be made or the exchange ended without a whole reply
 * (the peer closed without one, reset the connection, cut its reply short or
 * let the wait pass; then whether it acted on the request is unknown), 64
 * for a usage error. Every status but 0 and 1 comes with a message on
 * standard error. Reads no environment and no file; trusts nothing it
 * receives beyond printing it.
 */
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>

#include "PeerClient.h"
#include "NumberText.h"

namespace {

using Map = std::map<std::string, std::string>;

int usage() {
    std::cerr << "usage: qvsend [-w seconds] host:port key=value [key=value ...]" << std::endl;
    return 64;
}

void print(const char* title, const Map& m) {
    std::cout << title << std::endl;
    for (const auto& kv : m) std::cout << "  " << kv.first << " = " << kv.second << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    int arg = 1;
    long waitSecs = 30;
    if (arg < argc && std::strcmp(argv[arg], "-w") == 0) {
        if (arg + 1 >= argc) return usage();
        char* end = nullptr;
        waitSecs = std::strtol(argv[arg + 1], &end, 10);
        if (*end != '\0' || waitSecs < 1 || waitSecs > 86400) return usage();
        arg += 2;
    }
    if (arg + 1 >= argc) return usage();

    const std::string address = argv[arg++];
    size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0) return usage();
    const std::string portText = address.substr(colon + 1);
    std::size_t digits = 0;
    int port = portNumber(portText, &digits);
    if (port == 0 || digits != portText.size()) return usage();
    const std::string host = address.substr(0, colon);

    Map request;
    for (; arg < argc; ++arg) {
        const char* eq = std::strchr(argv[arg], '=');
        if (eq == nullptr || eq == argv[arg]) return usage();
        request[std::string(argv[arg], static_cast<size_t>(eq - argv[arg]))] = eq + 1;
    }
    request.emplace("sysClientId", "qvsend");
    request.emplace("sysReply", "True");
    print("Request:", request);

    try {
        // A peer that never answers must not hang the caller for ever.
        PeerClient peer = PeerClient(host, port).readDeadline(static_cast<int>(waitSecs));
        const bool awaitReply = request["sysReply"] == "True";
        Map reply = request;
        PeerClient::Outcome outcome = awaitReply ? peer.exchange(reply) : peer.send(request);
        if (outcome == PeerClient::Outcome::NoConnection) {
            std::cerr << "qvsend: cannot connect to " << address << std::endl;
            return 2;
        }
        if (outcome == PeerClient::Outcome::Broken) {
            // What arrived before the break is shown, but it is no answer:
            // the rest of it, a "-1" say, may be what was lost.
            if (awaitReply && !reply.empty()) print("Reply (cut short):", reply);
            std::cerr << "qvsend: the exchange with " << address << " broke "
                      << (awaitReply ? "before a whole reply came (the connection was reset, the reply cut short, or "
                                       "none came within " +
                                           std::to_string(waitSecs) + " seconds)"
                                     : "before the request had left whole")
                      << std::endl;
            return 2;
        }
        if (!awaitReply) return 0;
        if (outcome == PeerClient::Outcome::Closed) {
            std::cerr << "qvsend: no reply from " << address << ": it closed the connection" << std::endl;
            return 2;
        }
        print("Reply:", reply);
        return reply["sysResultStatus"] == "-1" ? 1 : 0;
    } catch (const std::exception& e) {
        std::cerr << "qvsend: " << e.what() << std::endl;
        return 2;
    }
}
