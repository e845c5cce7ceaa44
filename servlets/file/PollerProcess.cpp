#include "PollerProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <ctime>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int pidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

long long nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

pid_t PollerProcess::start(const std::function<void()>& body) {
    sigset_t stop, old;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, &old);
    // The child waits until the parent holds its descriptor: a child that
    // ended (and, with SIGCHLD ignored, was reaped) before pidfd_open could
    // leave its pid to another process.
    int ready[2];
    bool handshake = pipe2(ready, O_CLOEXEC) == 0;

    pid_t pid = fork();
    if (pid == 0) {
        if (handshake) {
            close(ready[1]);
            char c;
            while (read(ready[0], &c, 1) < 0 && errno == EINTR) {
            }
        }
        close_range(3, ~0U, 0);
        body();
        _exit(0);
    }
    if (pid > 0) {
        if (pidfd_ >= 0)
            close(pidfd_);
        pidfd_ = pidfdOpen(pid);
    }
    if (handshake) {
        close(ready[0]);
        close(ready[1]);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return pid;
}

bool PollerProcess::running() const { return pidfd_ >= 0 && !waitEnded(0); }

void PollerProcess::terminate() const {
    if (pidfd_ >= 0)
        syscall(SYS_pidfd_send_signal, pidfd_, SIGTERM, nullptr, 0);
}

bool PollerProcess::waitEnded(int seconds) const {
    if (pidfd_ < 0)
        return true;
    const long long deadline = nowMs() + seconds * 1000LL;
    for (;;) {
        pollfd p{pidfd_, POLLIN, 0};
        long long left = deadline - nowMs();
        int n = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}
