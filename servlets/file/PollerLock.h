// The lock that keeps a watched directory to one poller: an exclusive
// flock on the directory itself, held by the poller for its whole life.
// The kernel drops it when the poller ends, however it ends (a kill
// included), so a new poller for the same directory waits exactly until
// every earlier one has gone, whichever daemon started it.
//
// Owns the directory descriptor (close-on-exec; the poller forks nothing)
// and releases it, with the lock, on destruction.
#pragma once

#include <functional>
#include <string>

class PollerLock {
public:
    explicit PollerLock(const std::string& directory);
    ~PollerLock();
    PollerLock(const PollerLock&) = delete;
    PollerLock& operator=(const PollerLock&) = delete;

    // Takes the lock, waiting while another poller holds it; between two
    // tries `pause` waits (about 100 ms) and returning false gives up.
    // True once held. Throws std::runtime_error when the directory cannot
    // be opened or locked for another reason.
    bool acquire(const std::function<bool()>& pause);

private:
    std::string directory_;
    int fd_ = -1;
};
