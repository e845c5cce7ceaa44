/*
 * Reads one process at a time from /proc through ProcStat, and builds the whole table and process
 * trees on top of entry().
 */
#include "ProcTable.h"

#include "ProcFile.h"
#include "ProcStat.h"

#include <cctype>
#include <dirent.h>
#include <map>
#include <optional>
#include <unistd.h>

ProcEntry ProcTable::entry(pid_t pid) {
    ProcEntry p;
    const std::optional<ProcStat> stat = ProcStat::of(pid);
    // A process that is gone, or whose stat cannot be read, gives the default entry with pid 0.
    if (!stat) return p;
    p.pid = pid;
    p.name = stat->name;
    p.state = stat->state;
    p.ppid = stat->parent;
    return p;
}

std::vector<ProcEntry> ProcTable::snapshot() {
    std::vector<ProcEntry> table;
    DIR* d = opendir("/proc");
    if (!d) return table;
    while (dirent* e = readdir(d)) {
        // Only the numeric names under /proc are processes.
        if (!isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        ProcEntry p = entry(static_cast<pid_t>(std::stol(e->d_name)));
        if (p.pid != 0) table.push_back(p);
    }
    closedir(d);
    return table;
}

std::vector<ProcEntry> ProcTable::descendants(pid_t root) {
    std::multimap<pid_t, ProcEntry> byParent;
    // Indexed by parent so that the tree below `root` comes from one snapshot; the walk is
    // depth-first, using a stack.
    for (const ProcEntry& p : snapshot()) byParent.emplace(p.ppid, p);
    std::vector<ProcEntry> found;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        pid_t parent = todo.back();
        todo.pop_back();
        auto [first, last] = byParent.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            found.push_back(it->second);
            todo.push_back(it->second.pid);
        }
    }
    return found;
}

long ProcTable::sleepingIn(pid_t pid) {
    // 'S' is an interruptible sleep; any other state gives -1.
    if (entry(pid).state != 'S') return -1;
    // "running", or "-1 ..." between calls, read as no number.
    std::string call = readProcFile(pid, "syscall");
    if (call.empty() || !isdigit(static_cast<unsigned char>(call[0]))) return -1;
    // Read again: a process that woke meanwhile may be in another call by now.
    return entry(pid).state == 'S' ? std::stol(call) : -1;
}

std::string ProcTable::commandLine(pid_t pid) {
    std::string text = readProcFile(pid, "cmdline");
    while (!text.empty() && text.back() == '\0') text.pop_back();
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}
