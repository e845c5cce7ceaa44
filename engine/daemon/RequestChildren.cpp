/*
 * Serves the daemon's stop-time checks on request children. A pipe made at construction is left
 * for forked children to inherit; awaitAll drops this process's write end and treats end-of-file
 * on the read end as the end of the last child. running scans /proc for live processes whose
 * parent is this process. transactionOf scans the InProgress area for the newest transaction id
 * that ends with a given child's pid.
 */
#include "daemon/RequestChildren.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

#include "ProcStat.h"
#include "model/EngineFiles.h"

namespace {

using Clock = std::chrono::steady_clock;

// Takes only a nonempty run of ASCII digits, so /proc entries that are not processes are skipped;
// "12a" gives false.
bool isNumber(const char* text) {
    if (*text == '\0') return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

// The parent of process `pid`, 0 when it is gone or has ended unreaped.
pid_t liveParentOf(pid_t pid) {
    // An ended but unreaped child keeps its /proc entry; counting it would make a finished child
    // look as if it still ran.
    const std::optional<ProcStat> stat = ProcStat::of(pid);
    return stat && !stat->ended() ? stat->parent : 0;
}

}  // namespace

RequestChildren::RequestChildren() {
    // O_CLOEXEC on both ends keeps a program that a child execs from holding a copy of the write
    // end.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("RequestChildren - pipe: ") + std::strerror(errno));
    read_ = ends[0];
    write_ = ends[1];
}

RequestChildren::~RequestChildren() {
    if (read_ >= 0) close(read_);
    if (write_ >= 0) close(write_);
}

bool RequestChildren::awaitAll(int ms) {
    // Dropping this process's own copy first is what lets end-of-file arrive at all; a second call
    // finds it already -1.
    if (write_ >= 0) close(write_);
    write_ = -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // The time left is recomputed on each turn, so an EINTR or a byte read does not stretch
        // the wait; at zero the poll runs once more without waiting and then gives false.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{read_, POLLIN, 0};
        const int rc = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (rc > 0) {
            char c;
            // Nobody writes: anything but end-of-file is a copy still open.
            if (read(read_, &c, 1) == 0) return true;
        } else if (rc < 0 && errno != EINTR) {
            return false;
        }
        if (left <= 0) return false;
    }
}

std::vector<pid_t> RequestChildren::running() {
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return children;
    const pid_t self = getpid();
    while (const dirent* entry = readdir(proc)) {
        if (!isNumber(entry->d_name)) continue;
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        // getpid() is read at call time, so called in a forked child it would list that child's
        // own children.
        if (liveParentOf(pid) == self) children.push_back(pid);
    }
    closedir(proc);
    return children;
}

std::string RequestChildren::transactionOf(pid_t pid, const std::string& persistDir, double base) {
    const std::string dir = EngineFiles::areaDir(persistDir, EngineFiles::PhaseArea::InProgress);
    // The leading "-" keeps pid 12 from matching an id ending in "-112".
    const std::string ownPid = "-" + std::to_string(pid);
    std::string found;
    // Only counts above base qualify and the highest wins: ids "7-12" and "9-12" with base 5 give
    // "9-12", while with base 9 they give nothing.
    double foundCount = base;
    DIR* area = opendir(dir.c_str());
    if (area == nullptr) return found;
    while (const dirent* entry = readdir(area)) {
        std::string id;
        int phase = 0;
        if (!EngineFiles::parsePhaseFileName(entry->d_name, id, phase) || id.size() <= ownPid.size() ||
            id.compare(id.size() - ownPid.size(), ownPid.size(), ownPid) != 0)
            continue;
        // A count at or below the base is an earlier run's child of that pid.
        const double count = std::strtod(id.c_str(), nullptr);
        if (count > foundCount) {
            foundCount = count;
            found = id;
        }
    }
    closedir(area);
    return found;
}
