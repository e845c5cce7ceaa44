#include "ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ShutdownSignals.h"

namespace {

void closeQuietly(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Closes every descriptor above standard error except `keep`: the child
// must not hold the parent's listening socket, connections or the write
// end of another child's link.
void closeAllBut(std::vector<int> keep) {
    keep.erase(std::remove_if(keep.begin(), keep.end(), [](int fd) { return fd < 3; }), keep.end());
    std::sort(keep.begin(), keep.end());
    unsigned next = 3;
    for (int fd : keep) {
        if (static_cast<unsigned>(fd) > next) close_range(next, static_cast<unsigned>(fd) - 1, 0);
        next = static_cast<unsigned>(fd) + 1;
    }
    close_range(next, ~0U, 0);
}

// Waits for one of `fds` to become readable or hang up; true when one did.
bool waitReadable(pollfd* fds, nfds_t count, int ms) {
    int rc;
    do {
        rc = poll(fds, count, ms);
    } while (rc < 0 && errno == EINTR && ms < 0);
    return rc > 0;
}

}  // namespace

bool ChildProcess::ParentLink::parentGone() const { return waitParentGone(0); }

bool ChildProcess::ParentLink::waitParentGone(int ms) const {
    if (parent_ < 0) return false;
    pollfd p{parent_, POLLIN, 0};
    return waitReadable(&p, 1, ms) && (p.revents & (POLLHUP | POLLIN | POLLERR)) != 0;
}

void ChildProcess::ParentLink::release() const { closeQuietly(parent_); }

void ChildProcess::ParentLink::ready() const {
    if (ready_ < 0) return;
    char c = 'r';
    while (write(ready_, &c, 1) < 0 && errno == EINTR) {}
    closeQuietly(ready_);
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
    process_.release();
    pid_ = 0;
    closeQuietly(parentEnd_);
    closeQuietly(readyEnd_);
}

pid_t ChildProcess::start(const std::function<void(const ParentLink&)>& body, const std::vector<int>& keepDescriptors) {
    release();
    sigset_t old = holdStopSignals();
    // held: the child waits for its end-of-file until the parent holds the
    // pidfd. life: the child's link to its parent. ready: the child's note.
    int held[2] = {-1, -1}, life[2] = {-1, -1}, ready[2] = {-1, -1};
    bool piped = pipe2(held, O_CLOEXEC) == 0 && pipe2(life, O_CLOEXEC) == 0 && pipe2(ready, O_CLOEXEC) == 0;

    pid_t pid = piped ? fork() : -1;
    if (pid == 0) {
        close(held[1]);
        close(life[1]);
        close(ready[0]);
        char c;
        while (read(held[0], &c, 1) < 0 && errno == EINTR) {}
        std::vector<int> keep = keepDescriptors;
        keep.push_back(life[0]);
        keep.push_back(ready[1]);
        closeAllBut(keep);
        ParentLink link;
        link.parent_ = life[0];
        link.ready_ = ready[1];
        int status = 0;
        try {
            body(link);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            status = 1;
        }
        std::fflush(nullptr);
        _exit(status);
    }
    if (pid > 0) {
        process_ = PidFd(pid);
        pid_ = pid;
        parentEnd_ = life[1];
        life[1] = -1;
        readyEnd_ = ready[0];
        ready[0] = -1;
    }
    for (int* pair : {held, life, ready}) {
        closeQuietly(pair[0]);
        closeQuietly(pair[1]);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return pid;
}

void ChildProcess::releaseStopSignals() {
    sigset_t stop = stopSignalSet();
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
}

bool ChildProcess::running() const { return process_.valid() && !process_.waitEnded(0); }

bool ChildProcess::waitReady(int ms) {
    if (readyEnd_ < 0 || !process_.valid()) return false;
    pollfd fds[2] = {{readyEnd_, POLLIN, 0}, {process_.descriptor(), POLLIN, 0}};
    if (!waitReadable(fds, 2, ms) || (fds[0].revents & POLLIN) == 0) return false;
    char c;
    bool noted = read(readyEnd_, &c, 1) == 1;
    closeQuietly(readyEnd_);
    return noted;
}

// A zombie still takes a signal through its descriptor: it counts as ended.
bool ChildProcess::terminate() const { return running() && process_.signal(SIGTERM); }

bool ChildProcess::kill() const { return running() && process_.signal(SIGKILL); }

bool ChildProcess::waitEnded(int ms) const { return process_.waitEnded(ms); }

// Waits through the process descriptor, not the pid: with SIGCHLD ignored
// the child is gone already, and its number may since name another child
// of this process (a request child), whose end waitpid would wait for.
int ChildProcess::reap() {
    if (pid_ <= 0) return -1;
    const idtype_t by = process_.valid() ? P_PIDFD : P_PID;
    const id_t id = static_cast<id_t>(process_.valid() ? process_.descriptor() : pid_);
    siginfo_t info{};
    int rc;
    while ((rc = waitid(by, id, &info, WEXITED)) < 0 && errno == EINTR) {}
    // Reaped (or never ours): the number may name another process from now on.
    pid_ = 0;
    if (rc < 0) return -1;
    return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}
