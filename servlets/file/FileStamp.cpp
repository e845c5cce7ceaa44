/*
 * Stat follows links; the modification time becomes one count of nanoseconds.
 */
#include "FileStamp.h"

#include <sys/stat.h>

std::optional<FileStamp> FileStamp::of(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, st.st_ino};
}
