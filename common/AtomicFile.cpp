#include "AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

// O_EXCL makes a name that exists (a stale temporary of a process that
// died, or a planted link) a collision to step past, never a file to reuse.
int createTemporary(const std::string& dir, std::string& tmpPath) {
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmpPath = dir + "/.tmp-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
        int fd = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

AtomicFile::Outcome AtomicFile::write(const std::string& path, const std::string& bytes, mode_t mode) {
    return put(path, bytes, mode, false);
}

AtomicFile::Outcome AtomicFile::create(const std::string& path, const std::string& bytes, mode_t mode) {
    return put(path, bytes, mode, true);
}

AtomicFile::Outcome AtomicFile::put(const std::string& path, const std::string& bytes, mode_t mode, bool keepExisting) {
    Outcome out;
    auto fail = [&out](Step step) {
        out.failed = step;
        out.error = errno;
    };
    std::string tmpPath;
    int fd = createTemporary(directoryOf(path), tmpPath);
    if (fd < 0) {
        fail(Step::Create);
        return out;
    }
    if (!writeFully(fd, bytes))
        fail(Step::Write);
    else if (fchmod(fd, mode) != 0)
        fail(Step::Mode);
    // A failed close can be the first report of a failed write (NFS, quota).
    if (::close(fd) != 0 && out) fail(Step::Write);
    if (out && keepExisting) {
        if (::link(tmpPath.c_str(), path.c_str()) != 0) fail(Step::Rename);
        ::unlink(tmpPath.c_str());
        return out;
    }
    if (out && std::rename(tmpPath.c_str(), path.c_str()) != 0) fail(Step::Rename);
    if (!out) ::unlink(tmpPath.c_str());
    return out;
}

mode_t AtomicFile::umasked(mode_t mode) {
    mode_t mask = umask(0);
    umask(mask);
    return mode & ~mask;
}

std::string AtomicFile::directoryOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}
