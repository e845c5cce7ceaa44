// Keeps two starts of one program in one working directory from taking back
// the same instance (CrashedInstance): the set-up process holds it from the
// look-up of the instance until the pid file names its daemon, so a start
// that comes meanwhile waits, then finds that daemon running and takes
// another instance back or registers as a new one.
//
// A POSIX record lock (fcntl) on the file "<type>.lock" in the working
// directory: the kernel drops the lock when its holder ends, however it
// ends, and, unlike flock, no process forked meanwhile (a poller, the
// daemon) inherits it. The holder removes the file as it lets go; a waiter
// that then gets the lock of a file no longer there takes the lock of the
// file now at that name instead, so only one start at a time holds the
// lock of the file that is there. A holder that was killed leaves the file,
// which the next start takes over.
//
// Ownership: the object owns the lock file's descriptor; release() or the
// destructor closes it. In a process forked from the holder the copy holds
// no lock and must not remove the file: forget() there only closes the
// descriptor. Neither copied nor moved.
#pragma once

#include <string>

class StartLock {
public:
    // Waits until the lock of `typeName` is held; `waiting` is logged once
    // when another start holds it. Throws std::runtime_error when the lock
    // file cannot be opened or locked.
    StartLock(const std::string& typeName, const std::string& waiting);
    ~StartLock() { release(); }
    StartLock(const StartLock&) = delete;
    StartLock& operator=(const StartLock&) = delete;

    // Removes the file and lets the lock go.
    void release();
    // In a forked copy: closes the descriptor only.
    void forget();

private:
    // Opens the file at `path_` and waits for its lock; true when that file
    // is still the one at `path_`.
    bool lockTheFileThere(bool& told, const std::string& waiting);

    std::string path_;
    int fd_ = -1;
};
