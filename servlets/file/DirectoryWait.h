// A source's wait for its directory, missing (or not a directory) when the
// servlet started or when its running poller could not list it: looked at
// again on the schedule of an outage, 1 s after the failure, the pause
// doubling with each look that still misses it, up to 30 s. The wait
// belongs to one directory name; it ends when the directory is there or the
// configuration names another one.
//
// Holds only the name and the schedule; copied across fork with the
// servlet, so the launcher's wait goes on in its daemon.
#pragma once

#include <string>

#include "OutageSchedule.h"

class DirectoryWait {
public:
    // Waits for `directory`; a wait for the same one goes on as it was.
    // True when a new wait began.
    bool begin(const std::string& directory);
    void end();
    bool waiting() const { return !directory_.empty(); }
    bool waitingFor(const std::string& directory) const { return waiting() && directory_ == directory; }
    const std::string& directory() const { return directory_; }
    // True once the directory is there; it is looked at only when the
    // schedule says so, and a miss lengthens the pause.
    bool arrived();

    // `path` names a directory (following links).
    static bool isDirectory(const std::string& path);

private:
    std::string directory_;
    OutageSchedule schedule_;
};
