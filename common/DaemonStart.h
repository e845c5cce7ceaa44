// The steps every daemon here takes to start, each program in its own order
// and with its own texts: the required environment variables, the fork into
// the background, the pid file and the move of standard error to its log.
//
// background() forks with SIGINT and SIGTERM held in both processes. The
// launcher (the parent) writes the daemon's pid file and ends with the
// signals still held: a stop meant for the daemon's start must not take the
// launcher's handler, which would remove resources the daemon goes on
// using. The daemon puts its own handlers in and then calls
// releaseStopSignals(), which first waits until the launcher has written
// the pid file (or ended without one), so that whatever stops the daemon
// finds the file there to remove; a stop sent meanwhile stays pending and
// is taken by the daemon's handler.
//
// Ownership: the object owns the two ends of the pipe by which the launcher
// lets the daemon go on; each process closes its end once it is done with
// it (at the latest when its copy of the object is destroyed). Neither
// copied nor moved. One object per fork.
#pragma once

#include <csignal>
#include <initializer_list>
#include <string>
#include <sys/types.h>

#include "AtomicFile.h"

class DaemonStart {
public:
    // A variable that must be set, and the text that says it is not.
    struct Required {
        const char* name;
        const char* text;
    };
    // The text of the first of `required`, in their order, whose variable
    // is not set (set to the empty text counts as set); null when all are.
    static const char* firstMissing(std::initializer_list<Required> required);

    // Makes the log file `path` standard error: appended, never created (a
    // missing file means the operator wants no log). When it cannot be
    // opened, the "**NOTE**" block goes to the current standard error and
    // "/dev/null" takes its place.
    static void redirectStandardError(const std::string& path);

    // Which process the caller is after background().
    enum class Side {
        Launcher,  // the parent: writes the pid file and ends
        Daemon,    // the child: puts its handlers in, releaseStopSignals()
        Alone,     // the fork failed (forkError()); the signal mask is as before
    };

    DaemonStart() = default;
    ~DaemonStart();
    DaemonStart(const DaemonStart&) = delete;
    DaemonStart& operator=(const DaemonStart&) = delete;

    // Flushes every output stream (the daemon would write the launcher's
    // unwritten output again), holds the stop signals and forks.
    Side background();
    // In the launcher: the daemon's process id.
    pid_t daemonPid() const { return daemon_; }
    // After a failed fork: its errno.
    int forkError() const { return forkError_; }

    // In the launcher: the daemon's process id and a newline into `path`,
    // put in place whole (a watcher never reads it half written) with
    // `mode` less the umask; then lets the daemon go on. A failure is
    // returned for the caller to report in its own words, or not at all:
    // the daemon runs without the file all the same.
    AtomicFile::Outcome writePidFile(const std::string& path, mode_t mode);

    // In the daemon, once its stop handlers are in: waits for the launcher
    // (above) unless `afterPidFile` is false, then sets the signal mask back
    // as it was before background(). A daemon that keeps the default
    // actions has no handler to wait for and lets a stop through at once.
    // Alone: sets the mask back only.
    void releaseStopSignals(bool afterPidFile = true);

private:
    sigset_t before_{};
    pid_t daemon_ = 0;
    int forkError_ = 0;
    int launcherDone_[2] = {-1, -1};
};
