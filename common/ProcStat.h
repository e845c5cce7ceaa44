// What /proc/<pid>/stat says of one process: its command name, its state
// and its parent. The command name stands in parentheses and may itself
// hold blanks and ')', so the fields after it are read from its last ')'.
//
// Reading it has no side effects. A process may end between the look-up
// and any use of the answer: what a caller does with a pid stays its own
// concern (see PidFd).
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

struct ProcStat {
    std::string name;  // the command name, cut to 15 bytes by the kernel
    char state = 0;    // 'R', 'S', 'D', 'Z', ... as the kernel reports it
    pid_t parent = 0;

    // The process's line, parsed; empty when it is gone or unreadable.
    static std::optional<ProcStat> of(pid_t pid);
    // Parses one stat line; empty when it is not one.
    static std::optional<ProcStat> parse(const std::string& line);

    // A zombie has ended: only its parent's reap is left.
    bool ended() const { return state == 'Z' || state == 'X'; }
};
