#include "Daemon.h"

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Patience.h"
#include "ProcTable.h"
#include "ZombieReaper.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Exec {
    std::vector<std::string> storage;
    std::vector<char*> argv;
    std::vector<char*> envp;

    Exec(const std::string& path, const std::vector<std::string>& args, const Daemon::Env& env) {
        storage.push_back(path);
        storage.insert(storage.end(), args.begin(), args.end());
        size_t argc = storage.size();
        for (const auto& [k, v] : env) storage.push_back(k + "=" + v);
        // In the sanitizer build every program reports where the test run
        // collects the reports.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            const char* value = getenv(name);
            if (value != nullptr && env.count(name) == 0) storage.push_back(std::string(name) + "=" + value);
        }
        for (size_t i = 0; i < storage.size(); ++i) (i < argc ? argv : envp).push_back(storage[i].data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
    }
};

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void execChild(const Exec& e, const std::string& cwd) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
        const char msg[] = "Daemon: cannot enter the working directory\n";
        (void)!write(2, msg, sizeof msg - 1);
        _exit(127);
    }
    execve(e.argv[0], e.argv.data(), e.envp.data());
    const char msg[] = "Daemon: exec failed\n";
    (void)!write(2, msg, sizeof msg - 1);
    _exit(127);
}

void fillResult(Daemon::Result& r, int status) {
    if (WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.signal = WTERMSIG(status);
}

bool readSome(int& fd, std::string& into) {
    char chunk[8192];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
        into.append(chunk, static_cast<size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    close(fd);
    fd = -1;
    return false;
}

// Reads whatever the pipes deliver within `ms`; returns whether anything came.
bool pump(int& outFd, int& errFd, std::string& out, std::string& err, int ms) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    if (outFd < 0 && errFd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return false;
    }
    if (poll(fds, 2, ms) <= 0) return false;
    bool got = false;
    if (outFd >= 0 && fds[0].revents) got |= readSome(outFd, out);
    if (errFd >= 0 && fds[1].revents) got |= readSome(errFd, err);
    return got;
}

// A program that has already ended without reading its input closed the
// pipe: the write then raises SIGPIPE, which must not end the test.
void writeInput(int fd, const std::string& input) {
    sigset_t pipeSignal, old;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    (void)!write(fd, input.data(), input.size());
    const timespec none{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &none) > 0) {}
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Pids wrap quickly on a busy machine (32768 here), so a pid read from a pid
// file of a daemon that has ended may already belong to another test's
// daemon. Under IpcGuard this process is a subreaper and everything a test
// started stays below it; anything else is not ours to wait for or signal.
bool startedHere(pid_t pid) {
    int subreaper = 0;
    if (prctl(PR_GET_CHILD_SUBREAPER, &subreaper) != 0 || subreaper == 0) return true;
    const pid_t self = getpid();
    for (ProcEntry p = ProcTable::entry(pid); p.pid > 1; p = ProcTable::entry(p.ppid))
        if (p.ppid == self) return true;
    return false;
}

}  // namespace

std::string Daemon::binPath(const std::string& program) { return std::string(QV_BIN_DIR) + "/" + program; }

Daemon::Result Daemon::run(const std::string& path, const std::vector<std::string>& args, const Env& env,
                           const std::string& cwd, int timeoutMs, const std::string& input) {
    Exec e(path, args, env);
    int outPipe[2], errPipe[2], inPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 || pipe2(inPipe, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("Daemon::run: pipe: ") + strerror(errno));
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("Daemon::run: fork: ") + strerror(errno));
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        execChild(e, cwd);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    // Small inputs fit the pipe; a program that does not read them must not
    // block us, so the write is non-blocking and best effort.
    fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    if (!input.empty()) writeInput(inPipe[1], input);
    close(inPipe[1]);

    Result r;
    int outFd = outPipe[0], errFd = errPipe[0];
    auto deadline = Clock::now() + std::chrono::milliseconds(Patience::bound(timeoutMs));
    int status = 0;
    for (;;) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            r.timedOut = true;
            break;
        }
        pump(outFd, errFd, r.out, r.err, 10);
    }
    fillResult(r, status);
    // A daemon forked by the program may hold the pipes open for good: take
    // what is already on its way, then stop.
    while (pump(outFd, errFd, r.out, r.err, 100)) {}
    if (outFd >= 0) close(outFd);
    if (errFd >= 0) close(errFd);
    return r;
}

pid_t Daemon::start(const std::string& path, const std::vector<std::string>& args, const Env& env,
                    const std::string& cwd, const std::string& outFile) {
    Exec e(path, args, env);
    int outFd = -1;
    if (!outFile.empty()) {
        outFd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (outFd < 0) throw std::runtime_error("Daemon::start: cannot open " + outFile);
    }
    int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("Daemon::start: fork: ") + strerror(errno));
    if (pid == 0) {
        // A background program must not outlive a test that crashed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(nullFd, 0);
        if (outFd >= 0) {
            dup2(outFd, 1);
            dup2(outFd, 2);
        }
        execChild(e, cwd);
    }
    if (outFd >= 0) close(outFd);
    close(nullFd);
    return pid;
}

int Daemon::wait(pid_t pid, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(Patience::bound(timeoutMs));
    for (;;) {
        int status = 0;
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) return status;
        if (w < 0 && errno != EINTR) return -1;
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool Daemon::waitForFile(const std::string& path, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(Patience::bound(timeoutMs));
    struct stat st;
    while (stat(path.c_str(), &st) != 0) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ZombieReaper::reapAdopted();
    }
    return true;
}

bool Daemon::waitForFileGone(const std::string& path, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(Patience::bound(timeoutMs));
    struct stat st;
    while (stat(path.c_str(), &st) == 0) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ZombieReaper::reapAdopted();
    }
    return true;
}

pid_t Daemon::readPidFile(const std::string& path) {
    std::ifstream in(path);
    long pid = -1;
    if (!(in >> pid) || pid <= 0) return -1;
    return static_cast<pid_t>(pid);
}

bool Daemon::alive(pid_t pid) {
    if (pid <= 0) return false;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    if (kill(pid, 0) != 0 && errno != EPERM) return false;
    ProcEntry p = ProcTable::entry(pid);
    return p.pid != 0 && p.alive() && startedHere(pid);
}

bool Daemon::waitGone(pid_t pid, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(Patience::bound(timeoutMs));
    while (alive(pid)) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool Daemon::stop(pid_t pid, int sig, int timeoutMs) {
    if (!alive(pid)) return true;
    kill(pid, sig);
    return waitGone(pid, timeoutMs);
}
