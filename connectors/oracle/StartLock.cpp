#include "StartLock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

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

StartLock::StartLock(const std::string& typeName, const std::string& waiting) {
    const std::string path = typeName + ".lock";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0664);
    if (fd_ < 0) throw std::runtime_error("start lock " + path + ": " + std::strerror(errno));
    try {
        if (lockFile(fd_, false)) return;
        std::fprintf(stderr, "%s\n", waiting.c_str());
        lockFile(fd_, true);
    } catch (...) {
        release();
        throw;
    }
}

void StartLock::release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}
