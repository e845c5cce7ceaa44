// A process held by a process descriptor (pidfd), so that a daemon can wait
// for a process (a child of its own, one started by the process it was
// forked from, another program's daemon named by a pid file) for a bounded
// time and kill it without ever signalling a recycled pid. The descriptor
// becomes readable when the process ends, whether or not anybody reaps it
// (SIGCHLD may be ignored).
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
    // Opens a descriptor for the process that holds `pid` now; from then on
    // it names that process whatever becomes of the pid. For a child not yet
    // waited for, that is the child. Any other pid may have passed to
    // another process since the caller learned it: a caller that means one
    // particular process checks, after the open, that `pid` still is that
    // process (by its /proc entry, say); a check made before the open
    // proves nothing. An empty object (valid() false) when the system
    // refuses, as for a pid that no process holds.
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
