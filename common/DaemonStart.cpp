/*
 * Backgrounds a daemon with SIGINT and SIGTERM blocked and a pipe that nobody writes to. The
 * daemon's read on that pipe returns only at end-of-file, which comes when the launcher closes its
 * write end after the pid file, or when the launcher ends. Calls go background(), then
 * writePidFile() in the launcher or releaseStopSignals() in the daemon.
 */
#include "DaemonStart.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "ShutdownSignals.h"

namespace {

void closeQuietly(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

const char* DaemonStart::firstMissing(std::initializer_list<Required> required) {
    for (const Required& variable : required)
        if (std::getenv(variable.name) == nullptr) return variable.text;
    return nullptr;
}

void DaemonStart::redirectStandardError(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        const std::string rule(38, '-');
        std::fprintf(stderr,
                     "%s\n**NOTE**\nLog file for servlet %s\nOr file has wrong permissions\n"
                     "All errors will be redirected to null device\n%s\n",
                     rule.c_str(), path.c_str(), rule.c_str());
        fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    // With standard error closed at start the log opens as descriptor 2 and
    // is already in place.
    if (fd >= 0 && fd != STDERR_FILENO) {
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
}

DaemonStart::~DaemonStart() {
    closeQuietly(launcherDone_[0]);
    closeQuietly(launcherDone_[1]);
}

DaemonStart::Side DaemonStart::background() {
    std::fflush(nullptr);
    before_ = holdStopSignals();
    // Without the pipe the daemon does not wait for the pid file.
    if (pipe2(launcherDone_, O_CLOEXEC) != 0) launcherDone_[0] = launcherDone_[1] = -1;
    daemon_ = fork();
    if (daemon_ < 0) {
        // Saved first, since the closes and sigprocmask below may change errno.
        forkError_ = errno;
        daemon_ = 0;
        closeQuietly(launcherDone_[0]);
        closeQuietly(launcherDone_[1]);
        sigprocmask(SIG_SETMASK, &before_, nullptr);
        return Side::Alone;
    }
    if (daemon_ > 0) {
        closeQuietly(launcherDone_[0]);
        return Side::Launcher;
    }
    // The daemon must drop its copy of the write end; otherwise its own descriptor would keep the
    // pipe open and the read in releaseStopSignals() would never end.
    closeQuietly(launcherDone_[1]);
    return Side::Daemon;
}

AtomicFile::Outcome DaemonStart::writePidFile(const std::string& path, mode_t mode) {
    AtomicFile::Outcome written = AtomicFile::write(path, std::to_string(daemon_) + "\n", AtomicFile::umasked(mode));
    // Closed whether or not the write succeeded, so a failed pid file still lets the daemon go on.
    closeQuietly(launcherDone_[1]);
    return written;
}

void DaemonStart::releaseStopSignals(bool afterPidFile) {
    if (afterPidFile && launcherDone_[0] >= 0) {
        char c;
        // No byte is ever sent, so read returns 0 at end-of-file; only EINTR repeats it.
        while (read(launcherDone_[0], &c, 1) < 0 && errno == EINTR) {}
    }
    closeQuietly(launcherDone_[0]);
    sigprocmask(SIG_SETMASK, &before_, nullptr);
}
