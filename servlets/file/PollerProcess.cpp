#include "PollerProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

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
        process_ = PidFd(pid);
    }
    if (handshake) {
        close(ready[0]);
        close(ready[1]);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return pid;
}

bool PollerProcess::running() const { return process_.valid() && !process_.waitEnded(0); }

void PollerProcess::terminate() const { process_.signal(SIGTERM); }

bool PollerProcess::waitEnded(int seconds) const { return process_.waitEnded(seconds * 1000); }
