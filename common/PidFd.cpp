#include "PidFd.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

// Called through syscall(): the C library's own declarations of these two
// lack C linkage in some versions.
PidFd::PidFd(pid_t pid) : fd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}

PidFd::PidFd(PidFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

PidFd& PidFd::operator=(PidFd&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

PidFd::~PidFd() { release(); }

bool PidFd::waitEnded(int ms) const {
    if (fd_ < 0) return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        int rc = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (rc > 0) return true;
        // A signal handled meanwhile only shortens the wait; go on until the deadline.
        if (rc == 0 || (rc < 0 && errno != EINTR) || left.count() <= 0) return false;
    }
}

bool PidFd::signal(int sig) const { return fd_ >= 0 && syscall(SYS_pidfd_send_signal, fd_, sig, nullptr, 0) == 0; }

void PidFd::release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}
