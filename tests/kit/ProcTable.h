// A snapshot of the process table from /proc, for finding what a test left
// running. Reading it has no side effects.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct ProcEntry {
    pid_t pid = 0;
    pid_t ppid = 0;
    char state = 0;    // 'R', 'S', 'Z', ... as in /proc/<pid>/stat
    std::string name;  // the command name from /proc/<pid>/stat

    bool alive() const { return state != 'Z' && state != 'X'; }
};

class ProcTable {
public:
    static std::vector<ProcEntry> snapshot();
    // One process; pid 0 in the result when it does not exist.
    static ProcEntry entry(pid_t pid);
    // Every process below `root` (children, grandchildren, ...), zombies included.
    static std::vector<ProcEntry> descendants(pid_t root);
    // The system call `pid` is asleep in, by its number (SYS_accept4,
    // SYS_semop, ...); -1 when it is running, between calls, or gone. A
    // process asleep in a call has done what the call does before it
    // waits (accept has taken its descriptor, semop is queued on its set).
    static long sleepingIn(pid_t pid);
    // The command line of `pid` with blanks between the arguments.
    static std::string commandLine(pid_t pid);
};
