// The lock that lets one table poller at a time work on a poll table, and
// the note of the row whose request is in flight.
//
// The file "qv_<database>_<table>.poller" in D_EROR_TID (the working
// directory when unset) is locked with flock by the poller that works on
// the table; the lock ends with that process, however it ends, so a poller
// whose daemon was killed holds off its successor until it has ended too.
//
// The file holds one line about the row in flight: "sending <id>" before
// its request goes out, "answered <id>" once the engine replied and until
// the row is removed from the shadow table, "none" after that. The next
// poller thus knows a row whose request may already have reached the
// engine (it sends it again, and says so) and a row that was answered but
// not removed (it removes it without sending it again). Ordering ids are
// not reused within one shadow table, and whoever makes a shadow table anew
// (the daemon, without the lock: the new table is empty, so no poller has
// a row of it in flight) clears the note, so a note cannot name another row.
//
// Owned by the process that made it; not to be shared across fork.
#pragma once

#include <string>

class PollerLock {
public:
    enum class State { None, Sending, Answered };
    struct Note {
        State state = State::None;
        long long id = 0;
    };

    // Opens (creating) the lock file; throws std::runtime_error when it cannot.
    PollerLock(const std::string& database, const std::string& table);
    PollerLock(const PollerLock&) = delete;
    PollerLock& operator=(const PollerLock&) = delete;
    ~PollerLock();

    // Takes the lock without waiting; true once held.
    bool tryLock();
    // The note left by the last holder. REQUIRES: the lock is held.
    Note note() const;
    // REQUIRES: the lock is held, except for clear() after the shadow
    // table was made anew.
    void sending(long long id) { write(State::Sending, id); }
    void answered(long long id) { write(State::Answered, id); }
    void clear() { write(State::None, 0); }

    const std::string& path() const { return path_; }

private:
    void write(State state, long long id);

    std::string path_;
    int fd_ = -1;
};
