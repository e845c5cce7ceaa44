/*
 * Parses a stat line from its first '(' and last ')': the name lies between them, and the state
 * and parent pid follow the ')'.
 */
#include "ProcStat.h"

#include <cstdlib>

#include "ProcFile.h"

std::optional<ProcStat> ProcStat::of(pid_t pid) { return parse(readProcFile(pid, "stat")); }

std::optional<ProcStat> ProcStat::parse(const std::string& line) {
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    // "pid (name) S ppid ...": a state and a parent after the name.
    if (open == std::string::npos || close == std::string::npos || close < open || close + 4 >= line.size())
        return std::nullopt;
    ProcStat stat;
    stat.name = line.substr(open + 1, close - open - 1);
    stat.state = line[close + 2];
    char* end = nullptr;
    // For "12 (a b) S 1 ...", close+2 is 'S' and close+4 begins "1", so the parent is 1.
    const long parent = std::strtol(line.c_str() + close + 4, &end, 10);
    // No digits at close+4 means the line is not a stat line.
    if (end == line.c_str() + close + 4) return std::nullopt;
    stat.parent = static_cast<pid_t>(parent);
    return stat;
}
