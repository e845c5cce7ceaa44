// A table poller's journal of the rows in flight, in a file that is also
// the lock that lets one table poller at a time work on a poll table.
//
// The file "qv_<database>_<table>.poller" in D_EROR_TID (the working
// directory when unset) is locked with flock by the poller that works on
// the table; the lock ends with that process, however it ends, so a poller
// whose daemon was killed holds off its successor until it has ended too.
//
// The file notes the rows in flight: the ordering ids of rows the engine
// has answered but that are not yet removed from the shadow table, and the
// id of the row whose request is out. The next poller thus removes the
// answered rows without sending them again, and knows the one row whose
// request may already have reached the engine (it sends it again, and says
// so). Ordering ids are not reused within one shadow table, and whoever
// makes a shadow table anew (the daemon, without the lock: the new table
// is empty, so no poller has a row of it in flight) clears the note, so a
// note cannot name another row.
//
// Owned by the process that made it; not to be shared across fork.
#pragma once

#include <functional>
#include <string>
#include <vector>

class PollerJournal {
public:
    struct Note {
        std::vector<long long> answered;  // answered, not yet removed
        long long sending = 0;            // the request out; 0 when none
    };
    // The most answered rows a note holds: the poller removes them by then.
    static const size_t maxAnswered = 32;

    // Opens (creating) the lock file; throws std::runtime_error when it cannot.
    PollerJournal(const std::string& database, const std::string& table);
    PollerJournal(const PollerJournal&) = delete;
    PollerJournal& operator=(const PollerJournal&) = delete;
    ~PollerJournal();

    // Takes the lock, waiting while another poller holds it (waitForFlock):
    // `waiting` runs once when it first finds it held, `pause` waits
    // between tries and returning false gives up. True once held; throws
    // std::runtime_error when the file cannot be locked for another reason.
    bool acquire(const std::function<void()>& waiting, const std::function<bool()>& pause);
    // The note left by the last holder. Without the lock: the holder's
    // latest note, for a look only (which row a waiting poller waits for,
    // whether a late poller has a request out); it may change at once.
    Note read() const;
    // REQUIRES: the lock is held, except for an empty note after the shadow
    // table was made anew.
    void write(const Note& note);

    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};
