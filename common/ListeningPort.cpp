/*
 * Scans the kernel's IPv4 and IPv6 TCP tables for a listening socket whose local port matches, and
 * repeats that scan within a time bound.
 */
#include "ListeningPort.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

bool ListeningPort::listening(int port) {
    char wanted[8];
    // Ports appear in hex after a colon: 8080 gives ":1F90", which is matched against the last
    // five characters of the local address.
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            char local[64], remote[64], state[8];
            if (std::sscanf(line.c_str(), "%*s %63s %63s %7s", local, remote, state) != 3) continue;
            std::string address(local);
            // State 0A is LISTEN.
            if (std::strcmp(state, "0A") == 0 && address.size() >= 5 &&
                address.compare(address.size() - 5, 5, wanted) == 0)
                return true;
        }
    }
    return false;
}

bool ListeningPort::await(int port, const std::function<bool()>& keepWaiting) {
    // At most 200 looks (10000 / 50); keepWaiting() is asked before each, and a miss sleeps even
    // on the last turn.
    for (int waited = 0; waited < waitBoundMs && keepWaiting(); waited += lookEveryMs) {
        if (listening(port)) return true;
        usleep(lookEveryMs * 1000);
    }
    return false;
}
