#include "WorkingDirectory.h"

#include <climits>
#include <stdexcept>
#include <unistd.h>

WorkingDirectory::WorkingDirectory(const std::string& dir) {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf) == nullptr) throw std::runtime_error("WorkingDirectory: getcwd failed");
    previous = buf;
    if (chdir(dir.c_str()) != 0) throw std::runtime_error("WorkingDirectory: cannot enter " + dir);
}

WorkingDirectory::~WorkingDirectory() {
    // A test may have removed the directory it worked in; the previous one
    // is still there, and failing to return is not worth ending the run.
    int ignored = chdir(previous.c_str());
    (void)ignored;
}
