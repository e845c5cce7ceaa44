// Whether a local TCP port is listening, read from the kernel's socket
// tables (/proc/net/tcp and tcp6), and a bounded wait for it.
//
// For a poller child whose daemon is still starting: a request sent before
// the daemon listens would have the engine call a port nobody answers and
// fail that transaction. Looking at the socket table costs the daemon
// nothing (a probe connection would count as a request). The tables of
// this process's network namespace are read, whoever's socket it is.
#pragma once

#include <functional>

class ListeningPort {
public:
    // How long await() waits at most, and how often it looks.
    static constexpr int waitBoundMs = 10000;
    static constexpr int lookEveryMs = 50;

    // A socket of this network namespace listens on `port`.
    static bool listening(int port);

    // Waits until `port` listens, looking every lookEveryMs for at most
    // waitBoundMs, while `keepWaiting()` says so. True when it listens.
    static bool await(int port, const std::function<bool()>& keepWaiting);
};
