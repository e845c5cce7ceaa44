#include "FullListener.h"

#include <stdexcept>
#include <string>

#include "Eventually.h"
#include "ListenQueue.h"

FullListener::FullListener(int port) : listener_(port, 0), waiting_(port) {
    // The client's connect returns before the listener has taken its last
    // handshake packet: until then the queue is not yet full, and another
    // handshake could still get in.
    if (!eventually([port] { return ListenQueue::waiting(port) >= 1; }, 10000))
        throw std::runtime_error("FullListener: no connection waits on port " + std::to_string(port));
}
