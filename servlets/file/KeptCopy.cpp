#include "KeptCopy.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HiddenName.h"

namespace {

std::runtime_error failure(const std::string& path, int error) {
    return std::runtime_error("File::Set() - Can't keep the earlier content of file:  " + path + ": " +
                              std::strerror(error));
}

// The errors by which link() says that this file cannot be linked here,
// while its content can still be read.
bool linkUnavailable(int error) { return error == EPERM || error == EOPNOTSUPP || error == EXDEV || error == EMLINK; }

// Copies what `from` holds to `to`; false with errno.
bool copyAll(int from, int to, off_t size) {
    off_t offset = 0;
    while (offset < size) {
        const ssize_t n = sendfile(to, from, &offset, static_cast<size_t>(size - offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // The file shrank while it was copied: what was read is the copy.
        if (n == 0) break;
    }
    return true;
}

std::string copy(const std::string& directory, const std::string& path, const std::string& instance) {
    const int from = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0) throw failure(path, errno);
    struct stat st;
    std::string name;
    int to = -1;
    if (fstat(from, &st) == 0) to = HiddenName::create(directory, instance, "kept", name);
    bool done = to >= 0 && copyAll(from, to, st.st_size);
    // Only root may give a file away; anyone else keeps the copy as made.
    // Before the mode: a change of owner clears setuid and setgid.
    if (done && (st.st_uid != geteuid() || st.st_gid != getegid())) {
        int ignored = fchown(to, st.st_uid, st.st_gid);
        (void)ignored;
    }
    // The copy is what the name is to hold again: the mode it had, whole.
    done = done && fchmod(to, st.st_mode & 07777) == 0;
    int error = errno;
    ::close(from);
    if (to >= 0 && ::close(to) != 0 && done) {
        done = false;
        error = errno;
    }
    if (!done) {
        if (to >= 0) unlink((directory + "/" + name).c_str());
        throw failure(path, error);
    }
    return name;
}

}  // namespace

std::string KeptCopy::keep(const std::string& directory, const std::string& name, const std::string& instance) {
    const std::string path = directory + "/" + name;
    for (int i = 0; i < HiddenName::attempts; ++i) {
        const std::string kept = HiddenName::fresh(instance, "kept");
        if (link(path.c_str(), (directory + "/" + kept).c_str()) == 0) return kept;
        if (linkUnavailable(errno)) return copy(directory, path, instance);
        if (errno != EEXIST) break;
    }
    throw failure(path, errno);
}
