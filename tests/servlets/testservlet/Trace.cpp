/*
 * Appends one line to the file named by TESTSERVLET_TRACE, opening and closing it per call, so
 * each line is one append write.
 */
#include "Trace.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

void trace(const std::string& line) {
    const char* path = std::getenv("TESTSERVLET_TRACE");
    if (path == nullptr) return;
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string text = line + "\n";
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
    close(fd);
}
