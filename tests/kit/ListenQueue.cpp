#include "ListenQueue.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ListenQueue {

namespace {

// A line of /proc/net/tcp: "sl local remote st tx_queue:rx_queue ...", the
// addresses as hex "ADDR:PORT"; for a listener (st 0A) rx_queue is the
// accept queue's length.
struct Socket {
    std::string local, remote, state, queues;
};

// Every IPv4 TCP socket of this network namespace.
std::vector<Socket> sockets() {
    std::vector<Socket> out;
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot;
        Socket s;
        if (fields >> slot >> s.local >> s.remote >> s.state >> s.queues) out.push_back(s);
    }
    return out;
}

bool onPort(const std::string& address, int port) {
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    return address.size() >= 5 && address.compare(address.size() - 5, 5, wanted) == 0;
}

// The rx_queue half of "tx_queue:rx_queue"; -1 when the field has no colon.
int rxQueue(const Socket& s) {
    const size_t colon = s.queues.find(':');
    return colon == std::string::npos ? -1 : static_cast<int>(std::stoul(s.queues.substr(colon + 1), nullptr, 16));
}

}  // namespace

int waiting(int port) {
    for (const Socket& s : sockets()) {
        if (s.state != "0A" || !onPort(s.local, port)) continue;
        const int queued = rxQueue(s);
        if (queued >= 0) return queued;
    }
    return -1;
}

// The daemon's ends have the port as their local address.
int unreadBytes(int port) {
    int n = 0;
    for (const Socket& s : sockets())
        if (s.state == "01" && onPort(s.local, port)) n += std::max(rxQueue(s), 0);
    return n;
}

// A client end has the port as its remote address; 01 is ESTABLISHED (an
// answered or closed end is in CLOSE_WAIT, a reset one is gone).
int openClients(int port) {
    int n = 0;
    for (const Socket& s : sockets())
        if (s.state == "01" && onPort(s.remote, port)) ++n;
    return n;
}

}  // namespace ListenQueue
