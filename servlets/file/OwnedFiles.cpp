/*
 * Every public operation goes through change(), whose `edit` closure runs under the tidFile
 * semaphore; read() and write() are bare file access that only change() calls. Queries (of,
 * marked) also go through change() so they read under the lock; their edit leaves the records as
 * they are, so nothing is written.
 */
#include "OwnedFiles.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include "FrameworkGlobals.h"
#include "InstanceFiles.h"
#include "PersistStream.h"
#include "ServletRunnerProc.h"

namespace {

// Runs `change` holding the semaphore that guards the instance's
// open-transaction files; released on every path.
template <class Change>
void underTidLock(Change change) {
    // Signalled on the normal path and before any exception goes on, so a throwing change never
    // keeps the semaphore.
    tidFile.semaphoreWait();
    try {
        change();
        tidFile.semaphoreSignal();
    } catch (...) {
        tidFile.semaphoreSignal();
        throw;
    }
}

}  // namespace

const char* const OwnedFiles::inPlace = "in place";
const char* const OwnedFiles::missing = "missing";
const char* const OwnedFiles::undone = "undone";
const char* const OwnedFiles::committed = "committed";

OwnedFiles::OwnedFiles(const std::string& instance)
    : instance_(instance), path_(InstanceFiles::ownedFilesFile(instance)) {}

OwnedFiles::Records OwnedFiles::read() const {
    Records records;
    struct stat st;
    // A missing file is an empty list; any other stat failure still goes on to open the store.
    if (stat(path_.c_str(), &st) != 0 && errno == ENOENT) return records;
    std::vector<std::string> fields;
    PersistStream store(path_, std::ios::in);
    store >> fields;
    // Fields are taken in threes; one or two left over at the end are dropped.
    for (size_t i = 0; i + 2 < fields.size(); i += 3) records.push_back({fields[i], fields[i + 1], fields[i + 2]});
    return records;
}

void OwnedFiles::write(const Records& records) const {
    std::vector<std::string> fields;
    for (const Owned& owned : records) fields.insert(fields.end(), {owned.id, owned.name, owned.kept});
    PersistStream store(path_, std::ios::out);
    store << fields;
    store.close();
}

void OwnedFiles::change(const std::function<void(Records&)>& edit, const std::function<void(Records&)>& apply) {
    underTidLock([&] {
        const Records before = read();
        Records after = before;
        edit(after);
        // Unchanged records are not rewritten, so a query costs no write.
        if (after != before) write(after);
        if (!apply) return;
        Records done = after;
        try {
            apply(done);
        } catch (...) {
            // `done` is discarded; the records return to what was read only when `edit` had
            // changed them.
            if (after != before) write(before);
            throw;
        }
        if (done != after) write(done);
    });
}

void OwnedFiles::begin(const std::string& id, const std::string& name) {
    change([&](Records& records) {
        records.erase(std::remove_if(records.begin(), records.end(), [&](const Owned& o) { return o.id == id; }),
                      records.end());
        // Removes every record of `id`, including target records and its mark, before recording
        // the source with empty `kept`.
        records.push_back({id, name, ""});
    });
}

std::vector<std::string> OwnedFiles::of(const std::string& id) {
    std::vector<std::string> names;
    change([&](Records& records) {
        for (const Owned& owned : records)
            if (owned.id == id && !isMark(owned)) names.push_back(owned.name);
    });
    return names;
}

void OwnedFiles::drop(const std::string& id) {
    change([&](Records& records) {
        records.erase(std::remove_if(records.begin(), records.end(), [&](const Owned& o) { return o.id == id; }),
                      records.end());
    });
}

bool OwnedFiles::marked(const std::string& id) {
    bool found = false;
    change(
        [&](Records& records) { found = std::find(records.begin(), records.end(), commitMark(id)) != records.end(); });
    return found;
}

void OwnedFiles::dropMark(const std::string& id) {
    change([&](Records& records) {
        records.erase(std::remove(records.begin(), records.end(), commitMark(id)), records.end());
    });
}

void OwnedFiles::dropEnded() {
    change([&](Records& records) {
        // Read while the semaphore is held, so the open ids and the records describe one moment.
        const std::vector<std::string> open = ServletRunnerProc::openIds(instance_);
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [&](const Owned& o) {
                                         // Empty-id records (content no open transaction owns)
                                         // always stay; a record of id "7" goes when "7" is no
                                         // longer open.
                                         return !o.id.empty() &&
                                                std::find(open.begin(), open.end(), o.id) == open.end();
                                     }),
                      records.end());
    });
}
