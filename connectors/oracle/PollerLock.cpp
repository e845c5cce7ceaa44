/*
 * Opens the same "qv_<database>_<table>.poller" file as PollerJournal, takes its flock without
 * waiting, and keeps in it a note of one row in flight as a state word and an id in one
 * fixed-width line.
 */
#include "PollerLock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

#include "SqlDialect.h"

PollerLock::PollerLock(const std::string& database, const std::string& table) {
    // Both names reach the file name only as plain identifiers.
    SqlDialect::requirePlainIdentifier("qv_" + database);
    SqlDialect::requirePlainIdentifier(table);
    const char* dir = std::getenv("D_EROR_TID");
    path_ = std::string(dir != nullptr && *dir != '\0' ? dir : ".") + "/qv_" + database + "_" + table + ".poller";
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) throw std::runtime_error("cannot open the poller lock " + path_ + ": " + std::strerror(errno));
}

PollerLock::~PollerLock() {
    if (fd_ >= 0) close(fd_);
}

bool PollerLock::tryLock() {
    int rc;
    // Retries only when a signal interrupts the call; a lock held elsewhere, or any other failure,
    // returns false.
    do rc = flock(fd_, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

PollerLock::Note PollerLock::note() const {
    char text[64] = {0};
    ssize_t n = pread(fd_, text, sizeof text - 1, 0);
    Note note;
    if (n <= 0) return note;
    char word[16] = {0};
    long long id = 0;
    // Both a word and a number must parse, else the empty Note returns; an unknown word such as
    // "none" keeps the default state but still sets the id.
    if (std::sscanf(text, "%15s %lld", word, &id) != 2) return note;
    if (std::strcmp(word, "sending") == 0)
        note.state = State::Sending;
    else if (std::strcmp(word, "answered") == 0)
        note.state = State::Answered;
    note.id = id;
    return note;
}

// One record of fixed width in one write, so a kill leaves either the old
// note or the new one.
void PollerLock::write(State state, long long id) {
    const char* word = state == State::Sending ? "sending" : state == State::Answered ? "answered" : "none";
    char text[32];
    // The word is padded to 8 and the id to 21 columns, so every record is 31 bytes:
    // write(Sending, 42) gives "sending " plus 19 spaces and "42\n".
    int n = std::snprintf(text, sizeof text, "%-8s %21lld\n", word, id);
    if (pwrite(fd_, text, static_cast<size_t>(n), 0) != n)
        std::fprintf(stderr, "ERR: cannot note the row in flight in %s: %s\n", path_.c_str(), std::strerror(errno));
}
