// The death of a process at a chosen system call, with no hook in the
// program: strace, attached to a running process, follows every child it
// forks from then on and, in each of them (the process included), fails the
// `n`th call of `calls` with EIO and sends SIGKILL with it, so the call never
// takes effect and the process dies right there. Each process counts its
// own calls from the attach, or from its fork for a child, and each system
// call of `calls` separately.
//
//   if (!SyscallDeath::unavailable().empty()) GTEST_SKIP() << SyscallDeath::unavailable();
//   {
//       SyscallDeath death(daemonPid, "rename", 2, tree.root() + "/strace.out");
//       if (!death.attached()) GTEST_SKIP() << death.failure();
//       ... a request: the daemon's child that serves it dies at its second rename ...
//   }  // strace detaches; the processes it followed go on untouched
//
// Owns the strace process; not for use across fork.
#pragma once

#include <string>
#include <sys/types.h>

class SyscallDeath {
public:
    // Why no death can be injected here (strace missing); empty when it can.
    static std::string unavailable();

    // `calls` is a strace system call set ("rename,renameat,renameat2").
    // Returns once strace is attached to `pid` or has given up; its own
    // messages go to `outFile`.
    SyscallDeath(pid_t pid, const std::string& calls, int n, const std::string& outFile);
    ~SyscallDeath();
    SyscallDeath(const SyscallDeath&) = delete;
    SyscallDeath& operator=(const SyscallDeath&) = delete;

    bool attached() const { return attached_; }
    // Why strace could not attach (ptrace not permitted, say).
    std::string failure() const;

private:
    std::string outFile_;
    pid_t strace_ = -1;
    bool attached_ = false;
};
