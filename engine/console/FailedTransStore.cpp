/*
 * Keeps the failed area's phase files on disk. It lists them by transaction, forms their paths,
 * reads and replaces single phases, removes a transaction's files, and takes the exclusive lock
 * for a re-run. Every directory scan goes through entryNames and parsePhaseFileName, so a name
 * that does not parse is never counted or removed. The only state is the two directory paths fixed
 * by the constructor.
 */
#include "console/FailedTransStore.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

#include "model/EngineFiles.h"
#include "model/EngineLog.h"
#include "PersistStream.h"
#include "printMap.h"

namespace {

// Deleter for unique_ptr, so the DIR is closed on every way out of entryNames, including its
// throws.
struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// Names of the directory's entries; throws "<what><error>" when it cannot be
// read, except that a missing directory holds nothing when `missingIsEmpty`.
std::set<std::string> entryNames(const std::string& dir, const std::string& what, bool missingIsEmpty) {
    std::unique_ptr<DIR, DirCloser> d(opendir(dir.c_str()));
    if (!d && missingIsEmpty && errno == ENOENT) return {};
    if (!d) throw std::runtime_error(what + std::strerror(errno));
    std::set<std::string> names;
    // readdir returns null both at the end and on an error; clearing errno first is the only way
    // to tell the two apart afterwards.
    errno = 0;
    while (dirent* e = readdir(d.get())) names.insert(e->d_name);
    if (errno != 0) throw std::runtime_error(what + std::strerror(errno));
    return names;
}

}  // namespace

FailedTransStore::FailedTransStore(const std::string& persistDir)
    : failedDir(EngineFiles::areaDir(persistDir, EngineFiles::PhaseArea::Failed)),
      inProgressDir(EngineFiles::areaDir(persistDir, EngineFiles::PhaseArea::InProgress)) {}

FailedTransStore FailedTransStore::fromEnvironment() { return FailedTransStore(EngineFiles::persistDir()); }

bool FailedTransStore::parsePhaseFileName(const std::string& name, std::string& id, int& phase) {
    return EngineFiles::parsePhaseFileName(name, id, phase);
}

std::map<std::string, std::set<int>> FailedTransStore::listPhases() const {
    std::map<std::string, std::set<int>> result;
    for (const auto& name : entryNames(failedDir, "scandir: ", false)) {
        std::string id;
        int phase;
        // Phases gather per id with their gaps kept: files for phases 0 and 2 of one id give {0,
        // 2}.
        if (parsePhaseFileName(name, id, phase)) result[id].insert(phase);
    }
    return result;
}

std::string FailedTransStore::phasePath(const std::string& id, const std::string& phase) const {
    return failedDir + EngineFiles::phaseFileName(id, phase);
}

std::string FailedTransStore::phasePath(const std::string& id, int phase) const {
    return failedDir + EngineFiles::phaseFileName(id, phase);
}

FailedTransStore::RerunLock::~RerunLock() { ::close(fd_); }

std::unique_ptr<FailedTransStore::RerunLock> FailedTransStore::lockForRerun(const std::string& id,
                                                                            const std::string& phase) const {
    // Phase 0 is tried first. Only ENOENT falls back to the given phase, so any other open error
    // throws naming phase 0's path.
    std::string path = phasePath(id, 0);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        path = phasePath(id, phase);
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) throw std::runtime_error("PersistStream::PersistStream() - failed to open " + path);
    // Owning the descriptor before flock means a failed lock closes it as the throw unwinds.
    auto lock = std::make_unique<RerunLock>(fd);
    int rc;
    // LOCK_NB makes a lock held elsewhere fail at once instead of waiting; only EINTR is retried.
    do rc = flock(fd, LOCK_EX | LOCK_NB);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) throw std::runtime_error("runRecovery() - transaction " + id + " is being re-run already");
    return lock;
}

FailedTransStore::Map FailedTransStore::readPhase(const std::string& path) const {
    Map m;
    PersistStream in(path, std::ios::in);
    in >> m;
    return m;
}

void FailedTransStore::writePhase(const std::string& id, const std::string& phase, const Map& m) const {
    PersistStream out(phasePath(id, phase), std::ios::out);
    out << m;
    out.close();
}

int FailedTransStore::removeTransaction(const std::string& id) const {
    int removed = removePhases(failedDir, id);
    // For the empty id, the count covers both areas: one file in each returns 2.
    if (id.empty()) removed += removePhases(inProgressDir, id);
    return removed;
}

int FailedTransStore::removePhases(const std::string& dir, const std::string& id) {
    int removed = 0;
    for (const auto& name : entryNames(dir, "deleteFailedTrans() - ", true)) {
        std::string fileId;
        int phase;
        // The id must match exactly, so another transaction whose id merely contains this one
        // keeps its files.
        if (!parsePhaseFileName(name, fileId, phase) || fileId != id) continue;
        // A file that vanished meanwhile (a concurrent delete) is gone as asked.
        if (::unlink((dir + name).c_str()) != 0 && errno != ENOENT)
            throw std::runtime_error(std::string("deleteFailedTrans() - ") + std::strerror(errno));
        ++removed;
    }
    return removed;
}

void FailedTransStore::logPhase(const std::string& title, const Map& m) {
    std::string text = title + "\n";
    for (const auto& [key, value] : m) {
        // Only the value is hidden; the key still shows.
        text += "Key " + key + " = " + (secretKey(key) ? std::string("SUPPRESSED") : value) + "\n";
    }
    engineLog(text + std::string(45, '-') + "\n");
}
