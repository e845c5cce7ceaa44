// One file directly inside the connector's directory: the only way the file
// connector names, opens and removes a file.
//
// The name comes from a request ("File Name") and is outside input: "",
// ".", ".." and any name holding "/" are refused, so no request reaches a
// file outside the directory. Files are opened with O_NOFOLLOW and
// O_NONBLOCK and must be regular files: a symbolic link is refused, never
// followed, and a FIFO or device is refused without blocking on it or
// truncating it. Removal is a plain unlink of the name itself.
//
// Owns the descriptor it opened and closes it on destruction (close()
// reports a failure to flush). Not shared across fork.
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
    // Created when missing (mode 0666 less the umask); an existing regular
    // file is emptied only once it is known to be one. `created` tells
    // whether this open made the file.
    Open openForWriting(bool& created);
    // False with errno when the close reports an error (a full disk).
    bool close();
    // unlink(); false with errno.
    bool remove() const;

private:
    Open open(int flags);

    std::string path_;
    int fd_ = -1;
};
