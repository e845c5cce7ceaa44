/*
 * Forks a child that runs the given function and sends its text back through a close-on-exec pipe,
 * optionally redirecting the child's standard error into a temporary file. The parent keeps the
 * pipe's read end and the child's pid. wait() drains the pipe until end of file or the deadline
 * and then reaps the child, stillRunningAfter() checks without reaping, and the destructor kills
 * and reaps a child that wait() has not collected.
 */
#include "Forked.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Files.h"
#include "Patience.h"

namespace {

void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // An error ends the write silently; the parent then sees a shorter result.
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

Forked::Forked(std::function<std::string()> fn, bool captureStderr) {
    int errFd = -1;
    if (captureStderr) {
        char pattern[] = "/tmp/qv-stderr-XXXXXX";
        errFd = mkostemp(pattern, O_CLOEXEC);
        if (errFd < 0) throw std::runtime_error("Forked: cannot create a file for standard error");
        errFile_ = pattern;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("Forked: pipe: ") + strerror(errno));
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error(std::string("Forked: fork: ") + strerror(errno));
    if (pid_ == 0) {
        close(fds[0]);
        // dup2 leaves the new descriptor 2 without close-on-exec, so the captured standard error
        // survives an exec in the child.
        if (errFd >= 0) dup2(errFd, 2);
        int code = 0;
        std::string text;
        try {
            text = fn();
        } catch (const std::exception& e) {
            text = std::string("exception: ") + e.what();
            code = 3;
        }
        writeAll(fds[1], text);
        // _exit does not flush stdio buffers, so buffered standard error output would be lost
        // without this.
        fflush(stderr);
        _exit(code);
    }
    // The parent must drop its write end, or read() would never see end of file.
    close(fds[1]);
    if (errFd >= 0) close(errFd);
    resultFd_ = fds[0];
}

Forked::~Forked() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (resultFd_ >= 0) close(resultFd_);
    if (!errFile_.empty()) unlink(errFile_.c_str());
}

std::string Forked::errSoFar() const { return errFile_.empty() ? std::string() : Files::read(errFile_); }

bool Forked::stillRunningAfter(int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        siginfo_t info{};
        // WNOWAIT leaves the ended child waitable, so a later wait() still collects its status.
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

Forked::Outcome Forked::wait(int timeoutMs) {
    Outcome o;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Patience::bound(timeoutMs));
    // Read while waiting: a child with much to say must not block on a full pipe.
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            o.timedOut = true;
            kill(pid_, SIGKILL);
            break;
        }
        pollfd p{resultFd_, POLLIN, 0};
        // A poll timeout or interruption loops back to the deadline check.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[8192];
        ssize_t n = read(resultFd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // End of file (the child closed the pipe, normally by exiting) or a read error ends the
        // loop.
        if (n <= 0) break;
        result_.append(chunk, static_cast<size_t>(n));
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
    if (WIFEXITED(status))
        o.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        o.signal = WTERMSIG(status);
    o.result = result_;
    if (!errFile_.empty()) o.err = Files::read(errFile_);
    return o;
}
