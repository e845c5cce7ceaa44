#include "TargetFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <stdexcept>
#include <unistd.h>

#include "FileReplacement.h"
#include "HiddenName.h"
#include "ServletRunnerProc.h"

TargetFiles::TargetFiles(std::string directory, const std::string& instance)
    : directory_(std::move(directory)), owned_(instance) {}

void TargetFiles::write(const std::string& id, const std::string& name, const std::string& bytes) {
    FileReplacement next(directory_, name, owned_.instance());
    // Written before the semaphore is taken: a large file holds up no
    // other transaction of the instance.
    next.write(bytes);
    std::string kept;
    std::vector<std::string> disowned;
    try {
        owned_.change([&](OwnedFiles::Records& records) { kept = own(records, id, name, next, disowned); },
                      [&] { next.putInPlace(); });
    } catch (...) {
        if (!kept.empty()) unlink(pathOf(kept).c_str());
        throw;
    }
    for (const std::string& copy : disowned) unlink(pathOf(copy).c_str());
}

void TargetFiles::writeUnowned(const std::string& name, const std::string& bytes) {
    FileReplacement next(directory_, name, owned_.instance());
    next.write(bytes);
    if (next.target() == FileReplacement::Target::Other)
        throw std::runtime_error("File::Set() - not a regular file: " + next.path());
    next.putInPlace();
}

std::string TargetFiles::own(OwnedFiles::Records& records, const std::string& id, const std::string& name,
                             FileReplacement& next, std::vector<std::string>& disowned) const {
    const FileReplacement::Target now = next.target();
    if (now == FileReplacement::Target::Other)
        throw std::runtime_error("File::Set() - not a regular file: " + next.path());
    bool ownedAlready = false;
    OwnedFiles::Records others;
    for (const OwnedFiles::Owned& owned : records) {
        if (owned.name == name && owned.id != id) {
            if (HiddenName::isHidden(owned.kept)) disowned.push_back(owned.kept);
            continue;
        }
        ownedAlready = ownedAlready || owned.name == name;
        others.push_back(owned);
    }
    records = others;
    // A second write of its own name keeps what was there before the first.
    if (ownedAlready || !isOpen(id)) return "";
    const std::string kept = now == FileReplacement::Target::Regular ? next.keepEarlier() : "";
    records.push_back({id, name, kept});
    return kept;
}

void TargetFiles::begin(const std::string& id) {
    std::vector<std::string> dropped;
    owned_.change([&](OwnedFiles::Records& records) { dropped = forget(records, id, false); });
    for (const std::string& copy : dropped) unlink(pathOf(copy).c_str());
}

void TargetFiles::commit(const std::string& id) {
    std::vector<std::string> dropped;
    owned_.change([&](OwnedFiles::Records& records) { dropped = forget(records, id, true); });
    // After the records: a daemon killed in between leaves a copy that no
    // record names, which its next start removes.
    for (const std::string& copy : dropped) unlink(pathOf(copy).c_str());
}

std::vector<std::string> TargetFiles::forget(OwnedFiles::Records& records, const std::string& id,
                                             bool committing) const {
    std::vector<std::string> dropped;
    OwnedFiles::Records others;
    for (const OwnedFiles::Owned& owned : records) {
        if (owned.id != id) {
            others.push_back(owned);
            continue;
        }
        if (committing && owned.kept == OwnedFiles::undone)
            throw std::runtime_error("Servlet::commitTransaction() - transaction " + id +
                                     " cannot commit: its write of " + pathOf(owned.name) +
                                     " was undone when the instance started again");
        if (HiddenName::isHidden(owned.kept)) dropped.push_back(owned.kept);
    }
    records = others;
    return dropped;
}

// Each step can be taken again: a roll-back that failed half-way and is
// sent again finishes the rest.
void TargetFiles::rollBack(const std::string& id) {
    owned_.change([&](OwnedFiles::Records& records) {
        OwnedFiles::Records others;
        for (const OwnedFiles::Owned& owned : records) {
            if (owned.id == id)
                undo(owned);
            else
                others.push_back(owned);
        }
        records = others;
    });
}

void TargetFiles::undo(const OwnedFiles::Owned& owned) const {
    const std::string path = pathOf(owned.name);
    if (owned.kept.empty()) {
        if (unlink(path.c_str()) != 0 && errno != ENOENT)
            throw std::runtime_error("File::Set() - Can't unlink file:  " + path);
        return;
    }
    if (HiddenName::isHidden(owned.kept) && !putBack(owned))
        std::fprintf(stderr, "TargetFiles - the earlier content of %s is gone; the file stays as written\n",
                     path.c_str());
}

bool TargetFiles::putBack(const OwnedFiles::Owned& owned) const {
    const std::string path = pathOf(owned.name);
    if (rename(pathOf(owned.kept).c_str(), path.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    throw std::runtime_error("Servlet::rollBackTransaction() - Can't put back file:  " + path + ": " +
                             std::strerror(errno));
}

void TargetFiles::resolveLeftovers() {
    std::set<std::string> referenced;
    owned_.change([&](OwnedFiles::Records& records) {
        OwnedFiles::Records left;
        for (OwnedFiles::Owned owned : records) {
            if (HiddenName::isHidden(owned.kept)) {
                const std::string path = pathOf(owned.name);
                try {
                    if (!putBack(owned)) {
                        // Its commit had begun: the name stays as written.
                        std::fprintf(stderr, "TargetFiles - %s stays as transaction %s wrote it\n", path.c_str(),
                                     owned.id.c_str());
                        continue;
                    }
                    std::fprintf(stderr,
                                 "TargetFiles - %s put back as it was before transaction %s, which never "
                                 "committed\n",
                                 path.c_str(), owned.id.c_str());
                    owned.kept = OwnedFiles::undone;
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "TargetFiles - %s\n", e.what());
                    referenced.insert(owned.kept);
                }
            }
            left.push_back(owned);
        }
        records = left;
    });
    removeStray(referenced);
}

void TargetFiles::removeStray(const std::set<std::string>& referenced) const {
    DIR* dir = opendir(directory_.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> stray;
    while (const dirent* e = readdir(dir))
        if (HiddenName::ofInstance(e->d_name, owned_.instance()) && referenced.count(e->d_name) == 0)
            stray.push_back(e->d_name);
    closedir(dir);
    for (const std::string& name : stray)
        if (unlink(pathOf(name).c_str()) == 0)
            std::fprintf(stderr, "TargetFiles - removed %s, left by a write that never ended\n", pathOf(name).c_str());
}

bool TargetFiles::isOpen(const std::string& id) const {
    if (id.empty()) return false;
    const std::vector<std::string> open = ServletRunnerProc::openIds(owned_.instance());
    return std::find(open.begin(), open.end(), id) != open.end();
}
