#include "ProcStat.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Plain read(2): the process may vanish while its file is read.
std::string readStatFile(pid_t pid) {
    std::string text;
    const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[1024];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

}  // namespace

std::optional<ProcStat> ProcStat::of(pid_t pid) { return parse(readStatFile(pid)); }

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
    const long parent = std::strtol(line.c_str() + close + 4, &end, 10);
    if (end == line.c_str() + close + 4) return std::nullopt;
    stat.parent = static_cast<pid_t>(parent);
    return stat;
}
