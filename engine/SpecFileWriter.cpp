/*
 * Replaces a file by writing the new text to a fresh hidden temporary in the same directory and
 * renaming it over the target, so readers see either the old contents or the whole new text.
 * createTemporary finds an unused name, writeFully pushes every byte out, and write ties them
 * together, deleting the temporary and throwing std::runtime_error on any failure.
 */
#include "SpecFileWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

// write(2) may take only part of the buffer, so this loops; EINTR is retried, and an error or a
// zero-byte write returns false.
bool writeFully(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Opens a new file ".upload-<pid>-<n>" in dir; O_EXCL makes a name that
// exists (a file or a planted link) a collision, never a file to reuse.
int createTemporary(const std::string& dir, std::string& tmpPath) {
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmpPath = dir + "/.upload-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
        int fd = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

void SpecFileWriter::write(const std::string& dir, const std::string& name, const std::string& text) {
    const std::string path = dir + "/" + name;
    std::string tmpPath;
    int fd = createTemporary(dir, tmpPath);
    if (fd < 0)
        throw std::runtime_error("ERR: registerTransaction() - cannot create " + path + ": " + std::strerror(errno));
    bool ok = writeFully(fd, text);
    // Saved now because close and unlink may overwrite errno.
    int savedErrno = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && std::rename(tmpPath.c_str(), path.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        ::unlink(tmpPath.c_str());
        throw std::runtime_error("ERR: registerTransaction() - cannot write " + path + ": " +
                                 std::strerror(savedErrno));
    }
}
