// A listening TCP socket on 127.0.0.1 made with plain socket calls: the raw
// counterpart that SocketObj clients connect to in tests. Owns its
// descriptor (close-on-exec); the destructor closes it.
#pragma once

#include "RawClient.h"

class RawListener {
public:
    // Binds 127.0.0.1:port (SO_REUSEADDR) and listens with room for
    // `backlog` connections not yet accepted; throws on failure.
    explicit RawListener(int port, int backlog = 64);
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;
    ~RawListener();

    // Waits at most `timeoutMs` for a connection; throws on time-out.
    RawClient accept(int timeoutMs = 10000);
    void close();

private:
    int fd_ = -1;
};
