#include "DirectoryWait.h"

#include <algorithm>
#include <sys/stat.h>

void DirectoryWait::begin(const std::string& directory) {
    if (waitingFor(directory)) return;
    directory_ = directory;
    pauseSecs_ = firstPauseSecs;
    nextLook_ = Clock::now() + std::chrono::seconds(pauseSecs_);
}

void DirectoryWait::end() { directory_.clear(); }

bool DirectoryWait::arrived() {
    if (!waiting() || Clock::now() < nextLook_) return false;
    if (isDirectory(directory_)) return true;
    pauseSecs_ = std::min(pauseSecs_ * 2, longestPauseSecs);
    nextLook_ = Clock::now() + std::chrono::seconds(pauseSecs_);
    return false;
}

bool DirectoryWait::isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
