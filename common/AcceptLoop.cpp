/*
 * Runs a daemon's accept loop. Each turn checks serving() and calls idle(), which gets true only
 * on a wait's first turn. It then polls the listener for up to idleMs(). A ready listener is
 * accepted, served and closed.
 */
#include "AcceptLoop.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>

#include "SocketObj.h"

void AcceptLoop::run(Daemon& daemon) {
    while (awaitConnection(daemon)) {
        listener_.getConnection(owner_.c_str());
        daemon.serveConnection(listener_);
        listener_.closeSock();
    }
}

bool AcceptLoop::awaitConnection(Daemon& daemon) {
    for (bool waitBegins = true;; waitBegins = false) {
        if (!daemon.serving()) return false;
        daemon.idle(waitBegins);
        const int ms = daemon.idleMs();
        if (ms < 0) return true;
        pollfd p{listener_.listenSock, POLLIN, 0};
        const int rc = poll(&p, 1, ms);
        // EINTR, such as from a signal, only starts another turn.
        if (rc < 0 && errno != EINTR) throw std::runtime_error(owner_ + " - poll: " + std::strerror(errno));
        if (rc > 0) return true;
    }
}
