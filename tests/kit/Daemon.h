// Running the system's programs from a test: run one to its end, start one
// in the background, wait for the files a daemon writes, and stop it.
//
// Every wait is bounded (each bound stretched by Patience). Liveness treats a zombie as ended, and alive(),
// waitGone() and stop() reap a process that is our child once it has ended
// (under IpcGuard orphaned daemons become our children too), so use wait()
// instead when the exit status matters. Under IpcGuard a process that is not
// below this one (a pid another test's daemon has taken over) counts as
// ended, so stop() never signals it.
#pragma once

#include <csignal>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

class Daemon {
public:
    using Env = std::map<std::string, std::string>;

    struct Result {
        int exitCode = -1;      // -1 when it did not exit normally
        int signal = 0;         // the signal that ended it, if any
        bool timedOut = false;  // killed after the time limit
        std::string out;        // standard output
        std::string err;        // standard error
    };

    // Path of a program built into the build tree's bin/ directory.
    static std::string binPath(const std::string& program);

    // Runs `path` with exactly `env` as its environment (and the test's own
    // ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS), in `cwd`, feeding
    // `input` to its standard input, and waits for it (killed after
    // timeoutMs). Output that a daemon it leaves behind still writes to the
    // inherited pipes is not waited for.
    static Result run(const std::string& path, const std::vector<std::string>& args, const Env& env,
                      const std::string& cwd, int timeoutMs = 30000, const std::string& input = "");

    // Starts `path` in the background; its standard output and error go to
    // `outFile` (appended) when given, else to ours. Returns its pid.
    static pid_t start(const std::string& path, const std::vector<std::string>& args, const Env& env,
                       const std::string& cwd, const std::string& outFile = "");

    // Waits for a child of ours to end: its wait status, or -1 on time-out.
    static int wait(pid_t pid, int timeoutMs = 10000);

    static bool waitForFile(const std::string& path, int timeoutMs = 10000);
    static bool waitForFileGone(const std::string& path, int timeoutMs = 10000);
    // The pid at the start of the file; -1 when missing or not a number.
    static pid_t readPidFile(const std::string& path);

    static bool alive(pid_t pid);
    static bool waitGone(pid_t pid, int timeoutMs = 10000);
    // Sends `sig` and waits for the process to end; false when it did not.
    static bool stop(pid_t pid, int sig = SIGTERM, int timeoutMs = 10000);
};
