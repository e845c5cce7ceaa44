#include "ZombieReaper.h"

#include <chrono>
#include <fcntl.h>
#include <map>
#include <pthread.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "Files.h"
#include "ProcTable.h"

namespace {

using Clock = std::chrono::steady_clock;

struct State {
    pid_t owner = getpid();  // a forked child leaves the pipe to its parent
    int forkPipe[2] = {-1, -1};
    std::set<pid_t> forked;
    std::map<pid_t, Clock::time_point> zombieSince;
};

State* state = nullptr;
constexpr auto graceForUnforked = std::chrono::seconds(1);

// In the child between fork and whatever it runs: only a write(2).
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

// Our children that have ended, from the kernel's list of our children
// (the whole table when the kernel keeps no such list).
std::vector<pid_t> endedChildren() {
    std::vector<pid_t> ended;
    pid_t self = getpid();
    std::string path = "/proc/" + std::to_string(self) + "/task/" + std::to_string(self) + "/children";
    if (Files::exists(path)) {
        std::istringstream in(Files::read(path));
        for (pid_t pid; in >> pid;)
            if (!ProcTable::entry(pid).alive()) ended.push_back(pid);
        return ended;
    }
    for (const ProcEntry& p : ProcTable::snapshot())
        if (p.ppid == self && !p.alive()) ended.push_back(p.pid);
    return ended;
}

}  // namespace

void ZombieReaper::start() {
    if (state) return;
    state = new State;
    if (pipe2(state->forkPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    pthread_atfork(nullptr, nullptr, afterForkInChild);
}

void ZombieReaper::forgetForkedChildren() {
    if (!state || state->owner != getpid()) return;
    drainForkPipe();
    state->forked.clear();
}

void ZombieReaper::reapAdopted() {
    if (!state || state->owner != getpid()) return;
    std::vector<pid_t> zombies = endedChildren();
    // The fork handler writes before the child can end, so draining after
    // the scan sees every forked child among the zombies found.
    drainForkPipe();
    auto now = Clock::now();
    std::map<pid_t, Clock::time_point> since;
    for (pid_t z : zombies) {
        if (state->forked.count(z)) continue;
        auto seen = state->zombieSince.find(z);
        auto first = seen == state->zombieSince.end() ? now : seen->second;
        if (now - first >= graceForUnforked)
            waitpid(z, nullptr, WNOHANG);
        else
            since[z] = first;
    }
    state->zombieSince.swap(since);
}

void ZombieReaper::reapAll() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {}
}
