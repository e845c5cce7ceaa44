#include "OwnedFiles.h"

#include <cerrno>
#include <sys/stat.h>

#include "FrameworkGlobals.h"
#include "InstanceFiles.h"
#include "PersistStream.h"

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

OwnedFiles::OwnedFiles(const std::string& instance) : path_(InstanceFiles::ownedFilesFile(instance)) {}

std::vector<std::string> OwnedFiles::read() const {
    std::vector<std::string> records;
    struct stat st;
    if (stat(path_.c_str(), &st) != 0 && errno == ENOENT)
        return records;
    PersistStream store(path_, std::ios::in);
    store >> records;
    return records;
}

void OwnedFiles::write(const std::vector<std::string>& records) const {
    PersistStream store(path_, std::ios::out);
    store << records;
    store.close();
}

void OwnedFiles::add(const std::string& id, const std::string& name) {
    underTidLock([&] {
        std::vector<std::string> records = read();
        for (size_t i = 0; i + 1 < records.size(); i += 2)
            if (records[i] == id && records[i + 1] == name)
                return 0;
        records.push_back(id);
        records.push_back(name);
        write(records);
        return 0;
    });
}

std::vector<std::string> OwnedFiles::of(const std::string& id) {
    return underTidLock([&] {
        std::vector<std::string> records = read();
        std::vector<std::string> names;
        for (size_t i = 0; i + 1 < records.size(); i += 2)
            if (records[i] == id)
                names.push_back(records[i + 1]);
        return names;
    });
}

void OwnedFiles::drop(const std::string& id) {
    underTidLock([&] {
        std::vector<std::string> records = read();
        std::vector<std::string> kept;
        for (size_t i = 0; i + 1 < records.size(); i += 2)
            if (records[i] != id) {
                kept.push_back(records[i]);
                kept.push_back(records[i + 1]);
            }
        if (kept.size() != records.size())
            write(kept);
        return 0;
    });
}
