/*
 * Keeps held daemon commands in arrival order: mustWait() decides whether a command waits, hold()
 * queues its connection, and serve() drains the queue from its head.
 */
#include "HeldCommands.h"

#include <cstdio>

#include "RequestKeys.h"

bool HeldCommands::mustWait(const Map& request) {
    if (RequestKeys::equals(request, "sysRequest", "Terminate")) return false;
    return !held_.empty() || daemon_.holds(request);
}

void HeldCommands::hold(SocketObj& connection, const Map& request, bool acknowledged) {
    if (!held_.empty())
        std::fprintf(stderr, "%s waits behind a held command\n",
                     RequestKeys::valueOr(request, "sysRequest", "").c_str());
    Held held{connection, request, acknowledged};
    // The listener stays with the caller's loop.
    held.connection.listenSock = -1;
    connection.release();
    held_.push_back(std::move(held));
}

void HeldCommands::serve() {
    while (!held_.empty()) {
        Held& next = held_.front();
        const bool refused = daemon_.terminating();
        // A head the daemon still holds blocks everything behind it; the queue stays as it is
        // until serve() is called again.
        if (!refused && daemon_.holds(next.request)) return;
        if (refused)
            daemon_.refuseHeld(next.connection, next.request, next.acknowledged);
        else
            daemon_.serveHeld(next.connection, next.request, next.acknowledged);
        // Answered or refused, the connection is closed here before the entry goes; `next` is
        // invalid after pop_front.
        next.connection.closeSock();
        held_.pop_front();
    }
}
