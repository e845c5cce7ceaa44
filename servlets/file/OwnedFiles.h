// The files a transaction owns in the connector's directory, by bracket id
// (sysTransaction): the source file a begun transaction consumes, the
// target files a transaction wrote. Commit and roll-back remove exactly
// these and nothing the request map happens to name at that moment.
//
// Kept in "<instance>.files" in D_EROR_TID beside the open-transaction
// file, as a list of zero-terminated records in pairs (id, file name), and
// changed only under the tidFile semaphore, so request children of one
// instance never lose each other's records. Each change rewrites the file
// whole (a reader sees the old list or the new one).
//
// Only an open transaction owns files: a written file is recorded only
// under an id that the open-transaction file holds, and only when that
// write created it; a file that a second transaction (or a write outside
// any bracket) writes again is owned by nobody any more. The open that
// creates or truncates a file and the change of its record happen under
// one hold of the semaphore, and so do a roll-back's look-up of what it
// owns and the removal: no other write of the name can come between them.
// So a roll-back never removes a file that another transaction delivered;
// at worst it leaves one behind.
//
// Holds only the path; safe to build in any request child. Failures of the
// file store throw std::runtime_error.
#pragma once

#include <functional>
#include <string>
#include <vector>

class OwnedFiles {
public:
    explicit OwnedFiles(const std::string& instance);

    // A begun source transaction consumes `name`: whatever an earlier use
    // of `id` left recorded is forgotten first.
    void begin(const std::string& id, const std::string& name);
    // `id` begins with nothing recorded.
    void beginEmpty(const std::string& id);
    // Opens `name` for a write under `id` (which may hold no open
    // transaction) and records the write, both under one hold: `open`
    // returns whether the file is open and sets `created` when it made the
    // file. Nothing is recorded when it is not open; returns what `open` did.
    bool openForWriting(const std::string& id, const std::string& name, const std::function<bool(bool&)>& open);
    // The names recorded for `id`, in the order recorded.
    std::vector<std::string> of(const std::string& id);
    // Forgets every name recorded for `id`.
    void drop(const std::string& id);
    // Calls `remove` for each name recorded for `id`, then forgets them,
    // all under one hold. A `remove` that throws leaves the records.
    void removeAll(const std::string& id, const std::function<void(const std::string&)>& remove);

private:
    using Records = std::vector<std::string>;
    // REQUIRES for these two: the semaphore is held.
    Records read() const;
    void write(const Records& records) const;
    // `records` without the pairs for which `gone(id, name)` holds.
    template <class Gone>
    static Records without(const Records& records, Gone gone);

    std::string instance_;
    std::string path_;
};
