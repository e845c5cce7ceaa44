// Runs a piece of test code in a forked child process: for code that must
// run in a process of its own (several processes sharing IPC, a resource
// limit, a network namespace) or that may block or crash.
//
// The function's returned text comes back to the parent through a pipe; an
// exception in the child becomes the text "exception: " and its message,
// with exit code 3. The child's standard error can be captured. The
// destructor kills and reaps a child that is still running.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

class Forked {
public:
    struct Outcome {
        int exitCode = -1;      // -1 when it did not exit normally
        int signal = 0;         // the signal that ended it
        bool timedOut = false;  // still running after the wait; killed
        std::string result;     // what the function returned
        std::string err;        // its standard error, when captured
    };

    explicit Forked(std::function<std::string()> fn, bool captureStderr = false);
    Forked(const Forked&) = delete;
    Forked& operator=(const Forked&) = delete;
    ~Forked();

    // Waits for the child to end (killed after timeoutMs).
    Outcome wait(int timeoutMs = 10000);
    // What the child has written to its standard error so far, when captured.
    std::string errSoFar() const;
    // True when the child has not ended within `ms` (and is still running).
    bool stillRunningAfter(int ms);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int resultFd_ = -1;
    std::string errFile_;
    std::string result_;
};
