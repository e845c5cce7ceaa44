// The new content of one name of the connector's directory, written under
// a hidden name (HiddenName) and put in place whole by one rename: a
// reader of the directory sees the earlier file or the new one, never a
// half-written one. The earlier file, when a transaction may have to put
// it back, is kept first by the caller (KeptCopy).
//
// The hidden file is created exclusively, never through a link, and
// readable by the owner alone until it takes the name; the destructor
// removes it unless it was put in place. A replaced file keeps its
// permission bits, never setuid or setgid (and, where the process may set
// it, its owner), as a file rewritten in place would; a new one gets 0666
// less the umask.
//
// REQUIRES: `name` is a single plain name (DirectoryFile::refusal says so).
// Owns the hidden file until putInPlace(); not shared across fork.
#pragma once

#include <string>
#include <sys/stat.h>

class FileReplacement {
public:
    enum class Target { Missing, Regular, Other };

    FileReplacement(const std::string& directory, const std::string& name, const std::string& instance);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // The target's path, which every failure text names.
    const std::string& path() const { return path_; }

    // Writes `bytes` to a new hidden file and closes it. Throws
    // "File::Set() - Can't open file:  <path> for writing", "File::Set() -
    // Can't write file:  <path>: <error>" or the same with "close".
    void write(const std::string& bytes);
    // What the target name holds now, without following a link; the mode
    // and owner of a regular file are kept for putInPlace().
    Target target();
    // Renames the new file over the target. REQUIRES: write(). Throws.
    void putInPlace();

private:
    std::string directory_;
    std::string instance_;
    std::string path_;
    std::string hidden_;  // empty once put in place or removed
    struct stat earlier_ {};
    bool hadEarlier_ = false;
};
