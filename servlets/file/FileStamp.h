// What tells one state of a file from the next: its size, modification time
// and inode. A file written again or replaced under its name gets another
// stamp.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

struct FileStamp {
    off_t size = 0;
    long long modifiedNs = 0;
    ino_t inode = 0;

    // The stamp of `path`; none when it cannot be examined.
    static std::optional<FileStamp> of(const std::string& path);

    bool operator==(const FileStamp& other) const {
        return size == other.size && modifiedNs == other.modifiedNs && inode == other.inode;
    }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};
