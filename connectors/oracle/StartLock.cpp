/*
 * Takes an exclusive record lock on "<type>.lock", reopening the path until the locked descriptor
 * still names the file there, and lets go by removing that name before closing.
 */
#include "StartLock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A zeroed flock has length 0, so the lock covers the whole file; EINTR retries, and without
// waiting EACCES or EAGAIN means another process holds it.
bool lockFile(int fd, bool wait) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    for (;;) {
        if (fcntl(fd, wait ? F_SETLKW : F_SETLK, &whole) == 0) return true;
        if (errno == EINTR) continue;
        if (!wait && (errno == EACCES || errno == EAGAIN)) return false;
        throw std::runtime_error(std::string("start lock: ") + std::strerror(errno));
    }
}

}  // namespace

StartLock::StartLock(const std::string& typeName, const std::string& waiting) : path_(typeName + ".lock") {
    bool told = false;
    try {
        while (!lockTheFileThere(told, waiting)) forget();
    } catch (...) {
        // Closes without unlinking, because the lock may not be this process's.
        forget();
        throw;
    }
}

bool StartLock::lockTheFileThere(bool& told, const std::string& waiting) {
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0664);
    if (fd_ < 0) throw std::runtime_error("start lock " + path_ + ": " + std::strerror(errno));
    if (!lockFile(fd_, false)) {
        if (!told) std::fprintf(stderr, "%s\n", waiting.c_str());
        told = true;
        lockFile(fd_, true);
    }
    struct stat held {
    }, there{};
    // A matching device and inode means the path still names the locked file; if the holder
    // unlinked it meanwhile, this is false and the constructor retries.
    return fstat(fd_, &held) == 0 && stat(path_.c_str(), &there) == 0 && held.st_dev == there.st_dev &&
           held.st_ino == there.st_ino;
}

void StartLock::release() {
    // The name goes while the lock is still held, so a waiter that then gets the lock finds its
    // file gone.
    if (fd_ >= 0) unlink(path_.c_str());
    forget();
}

void StartLock::forget() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}
