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
// Holds only the path; safe to build in any request child. Failures of the
// file store throw std::runtime_error.
#pragma once

#include <string>
#include <vector>

class OwnedFiles {
public:
    explicit OwnedFiles(const std::string& instance);

    // Records `name` for `id` (once).
    void add(const std::string& id, const std::string& name);
    // The names recorded for `id`, in the order recorded.
    std::vector<std::string> of(const std::string& id);
    // Forgets every name recorded for `id`.
    void drop(const std::string& id);

private:
    std::vector<std::string> read() const;
    void write(const std::vector<std::string>& records) const;

    std::string path_;
};
