// A process held by a process descriptor (pidfd), so that a daemon can wait
// for a child of its own, or for one started by the process it was forked
// from, for a bounded time and kill it without ever signalling a recycled
// pid. The descriptor becomes readable when the process ends, whether or
// not anybody reaps it (SIGCHLD may be ignored).
//
// Ownership: the object owns the descriptor and closes it on destruction or
// release(); it is moved, never copied. A forked copy of the process holds
// its own copy of the descriptor: a child that must not keep it closes it
// (or all its inherited descriptors) itself.
#pragma once

#include <sys/types.h>

class PidFd {
public:
    PidFd() = default;
    // Opens a descriptor for `pid`. REQUIRES: `pid` cannot have been reaped
    // yet (a child not yet waited for), else it may name another process.
    // An empty object (valid() false) when the system refuses.
    explicit PidFd(pid_t pid);
    PidFd(PidFd&& other) noexcept;
    PidFd& operator=(PidFd&& other) noexcept;
    PidFd(const PidFd&) = delete;
    PidFd& operator=(const PidFd&) = delete;
    ~PidFd();

    bool valid() const { return fd_ >= 0; }
    // For poll(): readable once the process has ended. -1 when empty.
    int descriptor() const { return fd_; }
    // True once the process has ended; waits up to `ms` milliseconds for it
    // (0: only looks). An empty object counts as ended.
    bool waitEnded(int ms) const;
    // Sends `sig` to the process; false when it has ended or cannot be signalled.
    bool signal(int sig) const;
    void release();

private:
    int fd_ = -1;
};
