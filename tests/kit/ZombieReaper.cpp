#include "ZombieReaper.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <set>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "ProcTable.h"

namespace {

// Allocated once and never freed: the thread may still run while the
// process's static objects are destroyed at exit.
struct State {
    int forkPipe[2] = {-1, -1};
    std::mutex lock;
    std::set<pid_t> forked;
    std::map<pid_t, int> zombieTicks;
};

State* state = nullptr;
constexpr int ticksBeforeReaping = 10;  // of 100 ms

void afterForkInChild() {
    pid_t pair[2] = {getpid(), getppid()};
    (void)!write(state->forkPipe[1], pair, sizeof pair);
}

void drainForkPipe() {
    pid_t pair[2];
    while (read(state->forkPipe[0], pair, sizeof pair) == static_cast<ssize_t>(sizeof pair)) {
        if (pair[1] == getpid()) state->forked.insert(pair[0]);
    }
}

void tick() {
    pid_t self = getpid();
    std::vector<pid_t> zombies;
    for (const ProcEntry& p : ProcTable::snapshot())
        if (p.ppid == self && !p.alive()) zombies.push_back(p.pid);
    std::lock_guard<std::mutex> guard(state->lock);
    // The fork handler writes before the child can end, so draining after
    // the scan sees every forked child among the zombies found.
    drainForkPipe();
    std::map<pid_t, int> ticks;
    for (pid_t z : zombies) {
        if (state->forked.count(z)) continue;
        int seen = state->zombieTicks.count(z) ? state->zombieTicks[z] + 1 : 1;
        if (seen >= ticksBeforeReaping)
            waitpid(z, nullptr, WNOHANG);
        else
            ticks[z] = seen;
    }
    state->zombieTicks.swap(ticks);
}

}  // namespace

void ZombieReaper::start() {
    if (state) return;
    state = new State;
    if (pipe2(state->forkPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    pthread_atfork(nullptr, nullptr, afterForkInChild);
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            try {
                tick();
            } catch (const std::exception&) {
                // A missed round only delays reaping; it must not end the tests.
            }
        }
    }).detach();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void ZombieReaper::forgetForkedChildren() {
    if (!state) return;
    std::lock_guard<std::mutex> guard(state->lock);
    drainForkPipe();
    state->forked.clear();
}

void ZombieReaper::reapAll() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {}
}
