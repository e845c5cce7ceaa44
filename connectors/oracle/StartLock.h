// Keeps two starts of one program in one working directory from taking back
// the same instance (CrashedInstance): the set-up process holds it from the
// look-up of the instance until the pid file names its daemon, so a start
// that comes meanwhile waits, then finds that daemon running and registers
// as a new instance.
//
// A POSIX record lock (fcntl) on "<type>.lock" in the working directory,
// which stays there: the kernel drops the lock when its holder ends,
// however it ends, and, unlike flock, no process forked meanwhile (a
// poller, the daemon) inherits it.
//
// Ownership: the object owns the lock file's descriptor; release() or the
// destructor closes it. In a process forked from the holder the copy holds
// no lock; release() there only closes its descriptor. Neither copied nor
// moved.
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

    void release();

private:
    int fd_ = -1;
};
