/*
 * Starts a program through unshare in a new pid namespace and finds its processes from outside by
 * walking /proc. The unshare process is our child. Its own child is the namespace's first process,
 * a shell that sets ns_last_pid, runs the program and then becomes sleep; that change of name is
 * how waitProgramEnded() tells that the program has ended. outerPid() maps a namespace pid to ours
 * through the NSpid line of each descendant's status. The destructor ends the namespace by killing
 * that first process.
 */
#include "PidNamespace.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "Patience.h"
#include "ProcTable.h"

namespace {

// The last field of the NSpid line of /proc/<pid>/status: the pid in the
// innermost namespace of the process; -1 when it cannot be read.
pid_t innermostPid(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "NSpid:") != 0) continue;
        std::istringstream fields(line.substr(6));
        pid_t last = -1;
        // NSpid lists the pid from the outermost namespace inward: in "NSpid: 4711 1002" the last
        // field, 1002, is the innermost.
        for (pid_t p; fields >> p;) last = p;
        return last;
    }
    return -1;
}

}  // namespace

bool PidNamespace::works() {
    static int works = -1;
    // Cached after the first probe, so the trial namespace is made at most once per process.
    if (works < 0) works = std::system("unshare --pid --fork --mount-proc true >/dev/null 2>&1") == 0 ? 1 : 0;
    return works == 1;
}

PidNamespace::PidNamespace(const std::string& path, const std::vector<std::string>& args, const Daemon::Env& env,
                           const std::string& cwd, const std::string& outFile, pid_t lastPid) {
    // In the shell, $0 is lastPid and "$@" is the program with its arguments. The ';' makes sleep
    // follow whether the program or the write failed, and exec keeps the same pid for sleep.
    // --kill-child has unshare kill that first process if unshare itself dies.
    std::vector<std::string> command = {"--pid",
                                        "--fork",
                                        "--mount-proc",
                                        "--kill-child",
                                        "/bin/sh",
                                        "-c",
                                        "echo \"$0\" > /proc/sys/kernel/ns_last_pid && \"$@\"; exec sleep 2147483647",
                                        std::to_string(lastPid),
                                        path};
    command.insert(command.end(), args.begin(), args.end());
    unshare_ = Daemon::start("/usr/bin/unshare", command, env, cwd, outFile);
}

PidNamespace::~PidNamespace() {
    pid_t first = firstProcess();
    // Killing the namespace's first process ends every other process in the namespace.
    if (first > 0) kill(first, SIGKILL);
    // unshare ends once its child has; the SIGKILL covers the case that it has not within the
    // wait.
    if (Daemon::wait(unshare_, 10000) < 0) {
        kill(unshare_, SIGKILL);
        Daemon::wait(unshare_, 10000);
    }
    if (first > 0) Daemon::waitGone(first);
}

pid_t PidNamespace::firstProcess() const {
    // The first process found whose parent is unshare, which forks only that one.
    for (const ProcEntry& p : ProcTable::snapshot())
        if (p.ppid == unshare_) return p.pid;
    return -1;
}

bool PidNamespace::waitProgramEnded(int timeoutMs) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Patience::bound(timeoutMs));
    // The first process runs the program and then becomes `sleep`.
    while (ProcTable::entry(firstProcess()).name != "sleep") {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

pid_t PidNamespace::outerPid(pid_t inner, int timeoutMs) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Patience::bound(timeoutMs));
    for (;;) {
        for (const ProcEntry& p : ProcTable::descendants(unshare_))
            if (p.alive() && innermostPid(p.pid) == inner) return p.pid;
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
