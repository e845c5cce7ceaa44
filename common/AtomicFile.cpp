/*
 * Writes a file through an exclusively created temporary in the target's directory. The temporary
 * is then renamed over the target, or linked in by create() so that an existing target is kept.
 * put() does both paths and removes the temporary on any failure. A temporary's name carries the
 * escaped target name, the pid and a per-process count, and removeAbandoned() reads those names
 * back through writerOf() to delete temporaries whose writer is gone.
 */
#include "AtomicFile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeFully(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write is retried. A write of 0 counts as failure, so the loop cannot spin
        // forever.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

const std::string temporaryPrefix = ".tmp-";

std::string fileNameOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The target's name as its temporaries carry it: no ".", so no ".trs" or
// ".prs", and "%" escaped too, so that no two names give one text.
std::string targetTag(const std::string& path) {
    // For example, "a.trs" gives "a%2etrs" and "50%.x" gives "50%25%2ex".
    std::string tag;
    for (char c : fileNameOf(path)) {
        if (c == '%')
            tag += "%25";
        else if (c == '.')
            tag += "%2e";
        else
            tag += c;
    }
    return tag;
}

std::string temporaryName(const std::string& tag, pid_t pid, unsigned serial) {
    const std::string writer = std::to_string(pid) + "-" + std::to_string(serial);
    const std::string tagged = temporaryPrefix + tag + "-" + writer;
    // The untagged fallback never matches writerOf() for any target, so removeAbandoned() leaves
    // it alone.
    return tagged.size() <= NAME_MAX ? tagged : temporaryPrefix + writer;
}

bool allDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The writer's process id when `name` is a temporary of the target whose
// tag is `tag`; 0 for any other name.
pid_t writerOf(const std::string& name, const std::string& tag) {
    const std::string head = temporaryPrefix + tag + "-";
    if (name.compare(0, head.size(), head) != 0) return 0;
    // The last dash splits the pid from the count, so a tag that itself holds dashes still parses.
    // For example, ".tmp-a%2etrs-123-4" gives pid "123" and count "4". A dash inside the head
    // means no pid part.
    const size_t serialDash = name.rfind('-');
    if (serialDash < head.size()) return 0;
    const std::string pid = name.substr(head.size(), serialDash - head.size());
    // At most 9 digits keeps the value within pid_t and stol.
    if (!allDigits(pid) || pid.size() > 9 || !allDigits(name.substr(serialDash + 1))) return 0;
    return static_cast<pid_t>(std::stol(pid));
}

// O_EXCL makes a name that exists (a stale temporary of a process that
// died, or a planted link) a collision to step past, never a file to reuse.
int createTemporary(const std::string& path, std::string& tmpPath) {
    // The count is per process. A forked child inherits it, but its own pid still makes its names
    // differ.
    static unsigned serial = 0;
    const std::string dir = AtomicFile::directoryOf(path);
    const std::string tag = targetTag(path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmpPath = dir + "/" + temporaryName(tag, getpid(), serial++);
        int fd = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Returns on success or on any error but EEXIST. After 100 collisions it reports EEXIST.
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
    // Records errno at once, so it must run right after the failing call.
    auto fail = [&out](Step step) {
        out.failed = step;
        out.error = errno;
    };
    std::string tmpPath;
    int fd = createTemporary(path, tmpPath);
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
        // On success the target's name holds the data, so the temporary's name is dropped either
        // way.
        if (::link(tmpPath.c_str(), path.c_str()) != 0) fail(Step::Rename);
        ::unlink(tmpPath.c_str());
        return out;
    }
    if (out && std::rename(tmpPath.c_str(), path.c_str()) != 0) fail(Step::Rename);
    // A temporary that failed at write, mode or rename goes. Its unlink's own failure is ignored.
    if (!out) ::unlink(tmpPath.c_str());
    return out;
}

mode_t AtomicFile::umasked(mode_t mode) {
    // The umask can only be read by setting it, so it is set to 0 and restored at once.
    mode_t mask = umask(0);
    umask(mask);
    return mode & ~mask;
}

std::string AtomicFile::directoryOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // Gives "/" for "/x", not an empty directory.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::vector<std::string> AtomicFile::removeAbandoned(const std::string& path) {
    std::vector<std::string> removed;
    const std::string dir = directoryOf(path);
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) return removed;
    const std::string tag = targetTag(path);
    std::vector<std::string> abandoned;
    while (const dirent* entry = readdir(listing)) {
        const pid_t writer = writerOf(entry->d_name, tag);
        // Signal 0 only probes. Only ESRCH counts as gone, so EPERM, a live process of another
        // user, keeps the file.
        if (writer > 0 && kill(writer, 0) != 0 && errno == ESRCH) abandoned.push_back(entry->d_name);
    }
    // Names are removed only after the listing ends, because removing entries while readdir walks
    // leaves unspecified which entries it still returns.
    closedir(listing);
    for (const std::string& name : abandoned)
        if (unlink((dir + "/" + name).c_str()) == 0) removed.push_back(name);
    return removed;
}
