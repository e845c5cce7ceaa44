// The files a transaction owns in the connector's directory, by bracket id
// (sysTransaction): the source file a begun transaction consumes, the
// target names a transaction wrote. Commit and roll-back act on exactly
// these and on nothing the request map happens to name at that moment.
//
// Kept in "<instance>.files" in D_EROR_TID beside the open-transaction
// file, as a list of zero-terminated records in threes (id, file name,
// kept), and changed only under the tidFile semaphore, so request children
// of one instance never lose each other's records. Each change rewrites
// the file whole (a reader sees the old list or the new one).
//
// A source's record: `kept` empty, the file the transaction consumes. Its
// commit removes the file and leaves the record for forgetCommit (Servlet):
// a recorded file that is gone tells a roll-back that the commit was made. A
// target's records of one name (TargetFiles), in the order in which they
// stand: one per open transaction that wrote the name, and one with an
// empty id for the content that no open transaction owns (what was
// delivered or committed); `kept` says where each content is: a hidden
// name (HiddenName), `inPlace` (the name holds it), or `missing` (no file
// had the name). The name is to hold the content of its last record: one
// kept under a hidden name, or `missing`, is what an end is putting in
// place. A target's commit writes, with its first records, the mark
// (id, "", `committed`): the name is empty, as no file's is; the mark stays
// until forgetCommit, the id's next begin, or its late end.
// An earlier build wrote one record per name, the last
// writer's, with `kept` empty (the name was new), a hidden name (the
// earlier content) or `undone` (a start put the earlier content back).
//
// Holds only the path; safe to build in any request child. Failures of the
// file store throw std::runtime_error.
#pragma once

#include <functional>
#include <string>
#include <vector>

class OwnedFiles {
public:
    struct Owned {
        std::string id;
        std::string name;
        std::string kept;
        bool operator==(const Owned& other) const { return id == other.id && name == other.name && kept == other.kept; }
    };
    using Records = std::vector<Owned>;

    // Where a target's content is, besides a hidden name.
    static const char* const inPlace;
    static const char* const missing;
    // An earlier build's mark of a write that a start undid: the
    // transaction may roll back but not commit.
    static const char* const undone;
    // The mark that the commit of a target's transaction was made.
    static const char* const committed;
    static Owned commitMark(const std::string& id) { return {id, "", committed}; }
    static bool isMark(const Owned& owned) { return owned.name.empty() && owned.kept == committed; }

    explicit OwnedFiles(const std::string& instance);

    const std::string& instance() const { return instance_; }

    // A begun source transaction consumes `name`: whatever an earlier use
    // of `id` left recorded is forgotten first.
    void begin(const std::string& id, const std::string& name);
    // The names recorded for `id`, in the order recorded.
    std::vector<std::string> of(const std::string& id);
    // Forgets every name recorded for `id`, and its mark.
    void drop(const std::string& id);
    // Whether the mark of `id` is there.
    bool marked(const std::string& id);
    void dropMark(const std::string& id);
    // A source's start: the records of the transactions that the ".tid" no
    // longer holds open go, as their roll-backs would drop them.
    void dropEnded();
    // All under one hold of the semaphore: reads the records, lets `edit`
    // change them, writes them when they changed, then runs `apply`: the
    // change of the directory that the new records describe (so that a
    // daemon killed in between finds them already in place), after which
    // `apply` may change the records once more to say it is done; those are
    // written too. When `edit` throws nothing is written; when `apply`
    // throws the records as they were read are written back before the
    // failure goes on.
    void change(const std::function<void(Records&)>& edit, const std::function<void(Records&)>& apply = {});

private:
    // REQUIRES for these two: the semaphore is held.
    Records read() const;
    void write(const Records& records) const;

    std::string instance_;
    std::string path_;
};
