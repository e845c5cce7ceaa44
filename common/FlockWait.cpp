/*
 * Polls a non-blocking exclusive flock until it is taken or the caller's pause gives up.
 */
#include "FlockWait.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/file.h>

bool waitForFlock(int fd, const std::string& what, const std::function<void()>& waiting,
                  const std::function<bool()>& pause) {
    bool told = false;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        // EINTR is retried like a held lock; any other errno ends the wait with an exception.
        if (errno != EWOULDBLOCK && errno != EINTR) throw std::runtime_error(what + ": " + std::strerror(errno));
        if (!told) waiting();
        told = true;
        if (!pause()) return false;
    }
}
