// One child process started and stopped the one way every daemon here
// does it: a poller, a describing child, any helper that runs beside a
// daemon.
//
// start() forks with SIGTERM and SIGINT held (blocked) across the fork, so
// a stop that comes before the child has put its own handler in place is
// kept pending, never taken by the parent's handler (which would remove the
// parent's resources) nor by the default action. The child installs its own
// stop policy and then calls ChildProcess::releaseStopSignals().
//
// The parent takes a process descriptor (pidfd) before the child may run
// its body (the child waits for it), so the descriptor always names this
// child, never a recycled pid, even with SIGCHLD ignored. The holder of the
// object signals the child and waits for its end through that descriptor,
// also when it is not the child's parent (a daemon that inherited the
// object from its launcher).
//
// The child ends when its parent is gone: the object keeps the write end of
// a pipe whose read end only the child has (ParentLink). When the last
// process that holds the object ends, or the object is destroyed or
// started again, the child's read end sees the hang-up. Copies of the
// write end live in processes forked from the holder afterwards (request
// children) until they end. The body decides how soon it looks, or lets go
// of the link (ParentLink::release) when it is meant to outlive its parent.
//
// The child closes every inherited descriptor above standard error except
// its link and the descriptors the caller asks it to keep, runs the body
// and ends with _exit(0) (a body that throws ends with status 1, after the
// text went to standard error).
//
// Ownership: the object owns the pidfd, the pipe's write end and the
// unread end of the ready pipe; it is neither copied nor moved. A copy made
// by fork shares them: in a forked holder (a daemon) the object stays
// usable; in the child itself the object must not be used. Reaping follows
// the parent's SIGCHLD policy: the daemons ignore SIGCHLD; a parent that
// does not calls reap().
#pragma once

#include <functional>
#include <sys/types.h>
#include <vector>

#include "PidFd.h"

class ChildProcess {
public:
    // The child's side: handed to the body, valid in the child only.
    class ParentLink {
    public:
        // True once every holder of the object has gone.
        bool parentGone() const;
        // Waits up to `ms` (or until a signal is handled); true when the
        // parent is gone.
        bool waitParentGone(int ms) const;
        // Tells the parent the child is ready (ChildProcess::waitReady);
        // once: the note's descriptor is closed with it.
        void ready() const;
        // The descriptor that becomes readable (hang-up) when the parent is
        // gone, for a body that waits on other descriptors too.
        int descriptor() const { return parent_; }
        // For a child that by design goes on after its parent has gone:
        // closes the link, so that it keeps no descriptor of its parent's;
        // parentGone() is false from then on.
        void release() const;

    private:
        friend class ChildProcess;
        mutable int parent_ = -1;
        mutable int ready_ = -1;
    };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Forks and runs `body` in the child. An object that still holds an
    // earlier child lets go of it first (that child's link hangs up).
    // Returns the child's pid, or -1 when the fork failed.
    pid_t start(const std::function<void(const ParentLink&)>& body, const std::vector<int>& keepDescriptors = {});
    // In the child: lets the stop signals held since the fork through.
    static void releaseStopSignals();

    // The last child started has not ended yet.
    bool running() const;
    // Waits up to `ms` for the child's ready(); false when it ended or the
    // time passed first. Reads the ready note once.
    bool waitReady(int ms);
    // SIGTERM / SIGKILL; false when the child has ended (a zombie too).
    bool terminate() const;
    bool kill() const;
    // Waits up to `ms` for the child's end; true when it has ended.
    bool waitEnded(int ms) const;
    // The child's exit status once it has ended: its exit code, or 128
    // plus the signal that ended it; -1 when it is not this process's child
    // or was reaped already (SIGCHLD ignored). REQUIRES: waitEnded() said
    // so, else this waits for the end without bound.
    int reap();
    pid_t pid() const { return pid_; }
    // Forgets the child without a signal: its link hangs up.
    void release();

private:
    PidFd process_;
    pid_t pid_ = 0;
    int parentEnd_ = -1;
    int readyEnd_ = -1;
};
