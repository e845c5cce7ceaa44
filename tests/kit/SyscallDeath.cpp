/*
 * Finds strace on PATH and starts it as a Daemon that attaches to a given pid with a
 * fault-injection rule. The constructor then waits until the TracerPid in that pid's status names
 * the strace process, or until strace is no longer alive. attached_ records which of the two
 * happened, and failure reads strace's own output file to explain a failed attach. The destructor
 * stops strace.
 */
#include "SyscallDeath.h"

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "Daemon.h"
#include "Eventually.h"
#include "Files.h"
#include "ProcFile.h"

namespace {

std::string stracePath() {
    const char* path = getenv("PATH");
    // Without PATH the search uses /usr/bin:/bin; an empty entry stands for the current directory.
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/strace";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// The pid that traces `pid`, 0 for none, -1 when `pid` is gone.
pid_t tracerOf(pid_t pid) {
    // Gives -1 whenever the status text holds no TracerPid line.
    std::istringstream status(readProcFile(pid, "status"));
    const std::string key = "TracerPid:";
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, key.size(), key) == 0) return static_cast<pid_t>(std::atol(line.c_str() + key.size()));
    return -1;
}

}  // namespace

std::string SyscallDeath::unavailable() {
    return stracePath().empty() ? "strace is not installed (scripts/setup.sh installs it)" : "";
}

SyscallDeath::SyscallDeath(pid_t pid, const std::string& calls, int n, const std::string& outFile) : outFile_(outFile) {
    // -f follows forks and -qq silences strace's notices; the trace itself goes to /dev/null, so
    // outFile_ receives only strace's other messages.
    const std::vector<std::string> args = {
        "-f", "-qq",
        "-o", "/dev/null",
        "-e", "trace=" + calls,
        "-e", "inject=" + calls + ":error=EIO:signal=SIGKILL:when=" + std::to_string(n),
        "-p", std::to_string(pid)};
    strace_ = Daemon::start(stracePath(), args, {}, "", outFile_);
    // Before the attach is complete a call would go through untouched.
    eventually([&] { return tracerOf(pid) == strace_ || !Daemon::alive(strace_); }, 10000);
    // Checked again, because the wait also ends when strace dies.
    attached_ = tracerOf(pid) == strace_;
}

// SIGKILL is sent only when stopping with SIGTERM reports failure.
SyscallDeath::~SyscallDeath() {
    // On SIGTERM strace detaches from every process it follows.
    if (!Daemon::stop(strace_, SIGTERM)) Daemon::stop(strace_, SIGKILL);
}

std::string SyscallDeath::failure() const {
    if (attached_) return "";
    const std::string said = Files::read(outFile_);
    return "strace could not attach" + (said.empty() ? std::string() : ": " + said);
}
