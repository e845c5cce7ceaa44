/*
 * begin() records a failure at once, so the first look comes one pause later. arrived() calls stat
 * only when the schedule is due, and each miss is recorded as a further failure.
 */
#include "DirectoryWait.h"

#include <sys/stat.h>

bool DirectoryWait::begin(const std::string& directory) {
    if (waitingFor(directory)) return false;
    directory_ = directory;
    schedule_.reset();
    schedule_.failed();
    return true;
}

void DirectoryWait::end() { directory_.clear(); }

bool DirectoryWait::arrived() {
    if (!waiting() || !schedule_.due()) return false;
    if (isDirectory(directory_)) return true;
    schedule_.failed();
    return false;
}

bool DirectoryWait::isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
