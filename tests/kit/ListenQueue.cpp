#include "ListenQueue.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace ListenQueue {

// A line of /proc/net/tcp: "sl local remote st tx_queue:rx_queue ...", the
// addresses as hex "ADDR:PORT"; for a listener (st 0A) rx_queue is the
// accept queue's length.
int waiting(int port) {
    std::ifstream in("/proc/net/tcp");
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
        if (state != "0A" || local.size() < 5 || local.compare(local.size() - 5, 5, wanted) != 0) continue;
        const size_t colon = queues.find(':');
        if (colon == std::string::npos) continue;
        return static_cast<int>(std::stoul(queues.substr(colon + 1), nullptr, 16));
    }
    return -1;
}

}  // namespace ListenQueue
