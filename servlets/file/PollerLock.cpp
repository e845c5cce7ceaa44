/*
 * Opens the watched directory read-only and keeps its descriptor; acquire() hands it to
 * waitForFlock with a waiting notice and the caller's pause.
 */
#include "PollerLock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "FlockWait.h"

PollerLock::PollerLock(const std::string& directory) : directory_(directory) {
    // O_DIRECTORY makes open fail on a path that is not a directory, so the constructor throws
    // there.
    fd_ = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("path " + directory + ": " + std::strerror(errno));
}

PollerLock::~PollerLock() {
    if (fd_ >= 0) close(fd_);
}

bool PollerLock::acquire(const std::function<bool()>& pause) {
    return waitForFlock(
        fd_, "FileObj::Poller() - cannot lock " + directory_,
        [&] {
            std::fprintf(stderr, "FileObj::Poller() - waiting for the earlier poller of %s to end\n",
                         directory_.c_str());
        },
        pause);
}
