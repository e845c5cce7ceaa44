#include "SmallTmpfs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Why the program could not have a mount namespace of its own; empty when
// it has one.
std::string& namespaceRefusal() {
    static std::string why = "the mount namespace was not entered";
    return why;
}

// Before main, so before any thread a test may start: unshare(CLONE_NEWNS)
// is refused to a program with more than one thread.
// Private propagation keeps this program's mounts out of the machine's.
__attribute__((constructor(102))) void enterOwnMountNamespace() {
    if (unshare(CLONE_NEWNS) != 0) {
        namespaceRefusal() = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        return;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        namespaceRefusal() = std::string("mount --make-rprivate /: ") + std::strerror(errno);
        return;
    }
    namespaceRefusal().clear();
}

std::string filler(const std::string& dir) { return dir + "/.filler"; }

bool mountTmpfs(const std::string& dir, size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    return mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

}  // namespace

std::string SmallTmpfs::unavailable() {
    if (!namespaceRefusal().empty()) return "needs a mount namespace of its own (root): " + namespaceRefusal();
    static std::string probed = [] {
        char dir[] = "/tmp/qv-tmpfs-probe-XXXXXX";
        if (mkdtemp(dir) == nullptr) return std::string("mkdtemp: ") + std::strerror(errno);
        std::string why;
        if (!mountTmpfs(dir, 64 * 1024))
            why = std::string("mount -t tmpfs: ") + std::strerror(errno);
        else
            umount2(dir, MNT_DETACH);
        rmdir(dir);
        return why;
    }();
    return probed;
}

SmallTmpfs::SmallTmpfs(std::string dir, const std::vector<std::string>& subdirs, size_t bytes) : dir_(std::move(dir)) {
    if (!mountTmpfs(dir_, bytes)) {
        ADD_FAILURE() << "mount -t tmpfs on " << dir_ << ": " << std::strerror(errno);
        return;
    }
    mounted_ = true;
    for (const std::string& sub : subdirs)
        if (mkdir((dir_ + "/" + sub).c_str(), 0755) != 0)
            ADD_FAILURE() << "mkdir " << sub << ": " << std::strerror(errno);
}

SmallTmpfs::~SmallTmpfs() {
    // Lazily: a daemon may still hold a file there.
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
}

void SmallTmpfs::fill() {
    int fd = open(filler(dir_).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        ADD_FAILURE() << "open " << filler(dir_) << ": " << std::strerror(errno);
        return;
    }
    static const char block[4096] = {};
    // Block by block, then byte by byte: not a byte is left.
    for (size_t size = sizeof block; size > 0; size /= 2)
        while (write(fd, block, size) == static_cast<ssize_t>(size)) {}
    close(fd);
}

void SmallTmpfs::makeRoom() { unlink(filler(dir_).c_str()); }
