/*
 * Opens the file that is both a table poller's lock and its journal, takes the lock through
 * waitForFlock, and reads or writes the note of rows in flight as one fixed record at offset 0. A
 * caller constructs it, acquires the lock and only then writes; read also works without the lock.
 */
#include "PollerJournal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "FlockWait.h"
#include "SqlDialect.h"

PollerJournal::PollerJournal(const std::string& database, const std::string& table) {
    // Both names reach the file name only as plain identifiers.
    SqlDialect::requirePlainIdentifier("qv_" + database);
    SqlDialect::requirePlainIdentifier(table);
    const char* dir = std::getenv("D_EROR_TID");
    // An unset or empty D_EROR_TID falls back to "."; for database ORCL and table ORDERS that
    // gives "./qv_ORCL_ORDERS.poller".
    path_ = std::string(dir != nullptr && *dir != '\0' ? dir : ".") + "/qv_" + database + "_" + table + ".poller";
    // O_NOFOLLOW refuses a symbolic link at the path.
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) throw std::runtime_error("cannot open the poller lock " + path_ + ": " + std::strerror(errno));
}

PollerJournal::~PollerJournal() {
    if (fd_ >= 0) close(fd_);
}

bool PollerJournal::acquire(const std::function<void()>& waiting, const std::function<bool()>& pause) {
    return waitForFlock(fd_, "cannot lock the poller lock " + path_, waiting, pause);
}

// "sending <id>" and "answered <id> <id> ...", one line each, in one
// record of fixed size written in one piece, so a kill leaves either the
// old note or the new one.
namespace {
const size_t kRecord = 1024;
}

PollerJournal::Note PollerJournal::read() const {
    char text[kRecord + 1] = {0};
    ssize_t n = pread(fd_, text, kRecord, 0);
    Note note;
    // An empty or unreadable file yields a Note with sending 0 and no answered ids.
    if (n <= 0) return note;
    std::istringstream in(std::string(text, static_cast<size_t>(n)));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        long long id;
        // A "sending" line without a number leaves sending at 0, other words are skipped, and the
        // space padding after the last id ends the answered list.
        if (word == "sending" && words >> id)
            note.sending = id;
        else if (word == "answered")
            while (words >> id) note.answered.push_back(id);
    }
    return note;
}

void PollerJournal::write(const Note& note) {
    std::string text = "sending " + std::to_string(note.sending) + "\nanswered";
    for (long long id : note.answered) text += " " + std::to_string(id);
    text += "\n";
    // Padding every record to kRecord bytes makes each write overwrite the whole previous note:
    // sending 7 and answered 3 5 become "sending 7\nanswered 3 5\n" plus spaces.
    text.resize(kRecord, ' ');
    if (pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        std::fprintf(stderr, "ERR: cannot note the rows in flight in %s: %s\n", path_.c_str(), std::strerror(errno));
}
