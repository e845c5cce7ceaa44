// A loopback listener whose accept queue is full: it listens with backlog
// 0, which lets one connection wait, and one it never accepts waits there.
// The kernel then drops every later handshake on its port, so a connect
// there hangs as one to a host that drops it (for the kernel's retries,
// about two minutes) instead of being refused. Owns its descriptors
// (close-on-exec); the destructor closes them.
#pragma once

#include "RawClient.h"
#include "RawListener.h"

class FullListener {
public:
    // Listens on 127.0.0.1:port and fills its queue; throws when the
    // listener cannot be made or the waiting connection never shows in the
    // queue.
    explicit FullListener(int port);

private:
    RawListener listener_;
    RawClient waiting_;
};
