// The failed area of the persistence tree (EngineFiles::PhaseArea::Failed):
// one phase file per saved phase of a failed transaction, named as
// EngineFiles names phase files, each a string map in the record file
// format.
//
// Only names of exactly that form (EngineFiles::parsePhaseFileName) count
// as phase files; anything else in the directory (temporary files of a
// rewrite, stray files) is ignored by every operation, so a listing and a
// removal agree on what a transaction is.
//
// Writes replace a phase file whole or not at all (PersistStream renames a
// finished temporary file into place).
//
// REQUIRES for the id and phase arguments: the forms above (callers check
// them with SafeName before any path is formed). Holds only the directory's
// path; a copy in a forked child may do everything.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

class FailedTransStore {
public:
    typedef std::map<std::string, std::string> Map;

    explicit FailedTransStore(const std::string& persistDir);
    // The store under the configured persistence tree.
    static FailedTransStore fromEnvironment();

    // Every transaction of the directory with the phase numbers present.
    // Throws std::runtime_error "scandir: <error>" when it cannot be listed.
    std::map<std::string, std::set<int>> listPhases() const;

    std::string phasePath(const std::string& id, const std::string& phase) const;
    std::string phasePath(const std::string& id, int phase) const;

    // Throws the record file store's open error when the file cannot be read.
    Map readPhase(const std::string& path) const;
    // Replaces the phase file with `m`; throws when it cannot be written, and
    // the old content then stays.
    void writePhase(const std::string& id, const std::string& phase, const Map& m) const;
    // Removes every phase file of `id`, whatever gaps the numbers have.
    // Returns how many were removed; a missing directory holds none. Throws
    // "deleteFailedTrans() - <error>" when the directory cannot be listed or
    // a file cannot be removed; files removed before stay removed.
    // The empty id (the record of refusals, "-0.prs") is removed from the
    // in-progress area too: a refusal that found that name taken here left
    // its record there, where no command reaches it and where it kept
    // every later refusal from being recorded.
    int removeTransaction(const std::string& id) const;

    // An exclusive hold on one failed transaction for the length of a
    // re-run: a lock (flock) on its phase 0 file, or on the given phase's
    // file when phase 0 is missing; released when the object goes. Locking
    // the file, not a name beside it, leaves nothing behind in the directory.
    class RerunLock {
    public:
        explicit RerunLock(int fd) : fd_(fd) {}
        ~RerunLock();
        RerunLock(const RerunLock&) = delete;
        RerunLock& operator=(const RerunLock&) = delete;

    private:
        int fd_;
    };
    // Throws "runRecovery() - transaction <id> is being re-run already" when
    // another process holds it, and the open error of the record file store
    // when the transaction has neither file.
    std::unique_ptr<RerunLock> lockForRerun(const std::string& id, const std::string& phase) const;

    // Splits a phase file name; false when it is not of the form above.
    static bool parsePhaseFileName(const std::string& name, std::string& id, int& phase);
    // Logs every pair of a phase as "Key <key> = <value>" between a title and
    // a line of dashes; "Data" and sysParamValue show as SUPPRESSED, as in
    // every other dump of request maps.
    static void logPhase(const std::string& title, const Map& m);

    const std::string failedDir;      // ends in "/"
    const std::string inProgressDir;  // ends in "/"

private:
    // The phase files of `id` in `dir` (one of the two above), as
    // removeTransaction removes them.
    static int removePhases(const std::string& dir, const std::string& id);
};
