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
auto underTidLock(Change change) {
    tidFile.semaphoreWait();
    try {
        auto result = change();
        tidFile.semaphoreSignal();
        return result;
    } catch (...) {
        tidFile.semaphoreSignal();
        throw;
    }
}

}  // namespace

OwnedFiles::OwnedFiles(const std::string& instance)
    : instance_(instance), path_(InstanceFiles::ownedFilesFile(instance)) {}

OwnedFiles::Records OwnedFiles::read() const {
    Records records;
    struct stat st;
    if (stat(path_.c_str(), &st) != 0 && errno == ENOENT) return records;
    PersistStream store(path_, std::ios::in);
    store >> records;
    return records;
}

void OwnedFiles::write(const Records& records) const {
    PersistStream store(path_, std::ios::out);
    store << records;
    store.close();
}

template <class Gone>
OwnedFiles::Records OwnedFiles::without(const Records& records, Gone gone) {
    Records kept;
    for (size_t i = 0; i + 1 < records.size(); i += 2)
        if (!gone(records[i], records[i + 1])) {
            kept.push_back(records[i]);
            kept.push_back(records[i + 1]);
        }
    return kept;
}

void OwnedFiles::begin(const std::string& id, const std::string& name) {
    underTidLock([&] {
        Records records = without(read(), [&](const std::string& owner, const std::string&) { return owner == id; });
        records.push_back(id);
        records.push_back(name);
        write(records);
        return 0;
    });
}

void OwnedFiles::beginEmpty(const std::string& id) { drop(id); }

bool OwnedFiles::openForWriting(const std::string& id, const std::string& name,
                                const std::function<bool(bool&)>& open) {
    return underTidLock([&] {
        bool created = false;
        if (!open(created)) return false;
        const Records records = read();
        bool ownedAlready = false;
        Records kept = without(records, [&](const std::string& owner, const std::string& file) {
            ownedAlready = ownedAlready || (owner == id && file == name);
            return file == name && owner != id;
        });
        const Records open = ServletRunnerProc::openIds(instance_);
        bool isOpen = std::find(open.begin(), open.end(), id) != open.end();
        if (isOpen && created && !ownedAlready) {
            kept.push_back(id);
            kept.push_back(name);
        }
        if (kept != records) write(kept);
        return true;
    });
}

std::vector<std::string> OwnedFiles::of(const std::string& id) {
    return underTidLock([&] {
        Records records = read();
        std::vector<std::string> names;
        for (size_t i = 0; i + 1 < records.size(); i += 2)
            if (records[i] == id) names.push_back(records[i + 1]);
        return names;
    });
}

void OwnedFiles::drop(const std::string& id) {
    removeAll(id, [](const std::string&) {});
}

// One read and at most one write: a removal that throws leaves the
// record as it was.
void OwnedFiles::removeAll(const std::string& id, const std::function<void(const std::string&)>& remove) {
    underTidLock([&] {
        const Records records = read();
        Records kept = without(records, [&](const std::string& owner, const std::string& name) {
            if (owner != id) return false;
            remove(name);
            return true;
        });
        if (kept.size() != records.size()) write(kept);
        return 0;
    });
}
