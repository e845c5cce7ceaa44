/*
 * Writes a name's new content in steps: write() creates and fills the hidden file, target()
 * inspects the current name and remembers a regular file's mode and owner, and putInPlace() gives
 * the hidden file that mode and owner and renames it over the name. Until the rename succeeds,
 * hidden_ holds the hidden path and the destructor unlinks it, so a throw at any step leaves no
 * hidden file behind. If target() never reported a regular file, putInPlace() treats the name as
 * new.
 */
#include "FileReplacement.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

#include "AtomicFile.h"
#include "HiddenName.h"

namespace {

std::string failure(const std::string& what, const std::string& path, int error) {
    return "File::Set() - Can't " + what + " file:  " + path + ": " + std::strerror(error);
}

}  // namespace

FileReplacement::FileReplacement(const std::string& directory, const std::string& name, const std::string& instance)
    : directory_(directory), instance_(instance), path_(directory + "/" + name) {}

FileReplacement::~FileReplacement() {
    if (!hidden_.empty()) unlink(hidden_.c_str());
}

void FileReplacement::write(const std::string& bytes) {
    std::string name;
    const int fd = HiddenName::create(directory_, instance_, "new", name);
    // -1 comes after every try met an existing name or at the first other error; this text carries
    // no errno detail.
    if (fd < 0) throw std::runtime_error("File::Set() - Can't open file:  " + path_ + " for writing");
    // Set at once, before any byte is written, so a throw from the loop below still leaves the
    // partial file to the destructor.
    hidden_ = directory_ + "/" + name;
    size_t done = 0;
    // A write may take fewer bytes than asked; the loop resumes at `done`, and an interrupted
    // write is simply retried.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first: close() may change errno.
            int error = errno;
            ::close(fd);
            throw std::runtime_error(failure("write", path_, error));
        }
        done += static_cast<size_t>(n);
    }
    // close() can report an error of the writes above; the file then counts as not written.
    if (::close(fd) != 0) throw std::runtime_error(failure("close", path_, errno));
}

FileReplacement::Target FileReplacement::target() {
    hadEarlier_ = false;
    // lstat, so a symbolic link is Other rather than its target; any failure, not only a missing
    // name, counts as Missing.
    if (lstat(path_.c_str(), &earlier_) != 0) return Target::Missing;
    if (!S_ISREG(earlier_.st_mode)) return Target::Other;
    hadEarlier_ = true;
    return Target::Regular;
}

void FileReplacement::putInPlace() {
    // Only root may give a file away; anyone else keeps it as made.
    if (hadEarlier_ && (earlier_.st_uid != geteuid() || earlier_.st_gid != getegid())) {
        // A failed chown is ignored: the file keeps the process's owner.
        int ignored = chown(hidden_.c_str(), earlier_.st_uid, earlier_.st_gid);
        (void)ignored;
    }
    // The permission bits alone: a request's bytes never become a setuid
    // or setgid program because the name they replace was one.
    const mode_t mode = hadEarlier_ ? earlier_.st_mode & 0777 : AtomicFile::umasked(0666);
    if (chmod(hidden_.c_str(), mode) != 0) throw std::runtime_error(failure("write", path_, errno));
    if (rename(hidden_.c_str(), path_.c_str()) != 0) throw std::runtime_error(failure("write", path_, errno));
    // Cleared so the destructor no longer unlinks anything.
    hidden_.clear();
}
