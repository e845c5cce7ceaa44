// A program run in a process-id namespace of its own, where process ids
// start again from a known point, as they do in a fresh container: two
// runs that fork in the same order get the same process ids.
//
// The namespace's first process sets the namespace's last process id to
// `lastPid` (so the program gets lastPid + 1, the first process it forks
// lastPid + 2, ...), runs the program, and then sleeps, so that a daemon
// the program leaves behind keeps running with its parent gone.
// Needs root (unshare --pid --mount-proc); see works().
//
// Owns the unshare process; the destructor kills the namespace's first
// process, which ends every process in it, and reaps what is ours.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "Daemon.h"

class PidNamespace {
public:
    // Whether namespaces can be made here (root, unshare present).
    static bool works();

    // Starts the program; its output and the first process's go to `outFile`.
    PidNamespace(const std::string& path, const std::vector<std::string>& args, const Daemon::Env& env,
                 const std::string& cwd, const std::string& outFile, pid_t lastPid);
    ~PidNamespace();
    PidNamespace(const PidNamespace&) = delete;
    PidNamespace& operator=(const PidNamespace&) = delete;

    // Waits up to `timeoutMs` for the program to have ended (a daemon it
    // left behind goes on); false when it has not. Whatever its end forks
    // (the leak checker's tracer in the sanitizer build) has then taken its
    // pid, so the namespace's next process ids no longer depend on how soon
    // the program ends.
    bool waitProgramEnded(int timeoutMs = 10000) const;

    // The pid, as this process sees it, of the process that the namespace
    // knows as `inner`; waits up to `timeoutMs` for it, -1 when none.
    pid_t outerPid(pid_t inner, int timeoutMs = 10000) const;

private:
    // The namespace's first process (unshare's child); -1 while there is none.
    pid_t firstProcess() const;

    pid_t unshare_ = -1;
};
