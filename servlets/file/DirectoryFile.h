// One file directly inside the connector's directory: the way the file
// connector names, opens and removes a file (a write goes through
// FileReplacement, which takes a name this class accepted).
//
// The name comes from a request ("File Name") and is outside input: "",
// ".", ".." and any name holding "/" are refused, so no request reaches a
// file outside the directory, and so is a name that begins with ".qv-",
// the prefix reserved for the connector's own files (HiddenName). Files are opened with O_NOFOLLOW and
// O_NONBLOCK and must be regular files: a symbolic link is refused, never
// followed, and a FIFO or device is refused without blocking on it or
// truncating it. Removal is a plain unlink of the name itself.
//
// Owns the descriptor it opened and closes it on destruction. Not shared
// across fork.
#pragma once

#include <string>

class DirectoryFile {
public:
    enum class Open { Ok, Failed, NotRegular };

    // `who` prefixes the failure texts ("FileObj::Get()", ...). Throws
    // std::runtime_error when the directory is empty or the name refused.
    DirectoryFile(const std::string& directory, const std::string& name, const std::string& who);
    ~DirectoryFile();
    // Why the constructor would refuse these values; empty when it would not.
    static std::string refusal(const std::string& directory, const std::string& name, const std::string& who);
    DirectoryFile(const DirectoryFile&) = delete;
    DirectoryFile& operator=(const DirectoryFile&) = delete;

    const std::string& path() const { return path_; }
    int fd() const { return fd_; }

    // On Failed, errno tells why.
    Open openForReading();
    // unlink(); false with errno.
    bool remove() const;

private:
    Open open(int flags);

    std::string path_;
    int fd_ = -1;
};
