#include "ProcFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

std::string readProcFile(pid_t pid, const char* file) {
    std::string text;
    const int fd = open(("/proc/" + std::to_string(pid) + "/" + file).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // Only an interrupted read is retried; any other error keeps the text read so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}
