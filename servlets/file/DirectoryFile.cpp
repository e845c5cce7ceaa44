/*
 * Refuses a bad name, builds directory + "/" + name, and opens it so that a descriptor is kept in
 * fd_ only for a regular file reached without following a final symbolic link. refusal() lets
 * callers check a name without building the object.
 */
#include "DirectoryFile.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "HiddenName.h"

std::string DirectoryFile::refusal(const std::string& directory, const std::string& name, const std::string& who) {
    if (directory.empty()) return who + " - Directory name is not set";
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return who + " - File Name must name a file inside the directory: " + name;
    if (HiddenName::isHidden(name))
        return who + " - File Name beginning with .qv- is reserved for the connector's own files: " + name;
    return "";
}

DirectoryFile::DirectoryFile(const std::string& directory, const std::string& name, const std::string& who) {
    std::string refused = refusal(directory, name, who);
    if (!refused.empty()) throw std::runtime_error(refused);
    path_ = directory + "/" + name;
}

DirectoryFile::~DirectoryFile() {
    if (fd_ >= 0) ::close(fd_);
}

DirectoryFile::Open DirectoryFile::open(int flags) {
    fd_ = ::open(path_.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    // With O_NOFOLLOW a final symbolic link makes open fail with ELOOP, which is reported as
    // NotRegular rather than Failed.
    if (fd_ < 0) return errno == ELOOP ? Open::NotRegular : Open::Failed;
    struct stat st;
    if (fstat(fd_, &st) != 0) {
        int error = errno;
        ::close(fd_);
        fd_ = -1;
        // errno is put back after close, so a caller seeing Failed reads fstat's error and not
        // close's.
        errno = error;
        return Open::Failed;
    }
    // O_NONBLOCK let a FIFO or device open without waiting; this type test then closes it and
    // refuses it.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        return Open::NotRegular;
    }
    return Open::Ok;
}

DirectoryFile::Open DirectoryFile::openForReading() { return open(O_RDONLY); }

bool DirectoryFile::remove() const { return unlink(path_.c_str()) == 0; }
