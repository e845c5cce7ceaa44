// What the transactions of a target do to the names they write, so that
// every order of commits and roll-backs leaves each name as the committed
// writes, in commit order, would have left it.
//
// A write puts the new content in place whole (FileReplacement). Each name
// that open transactions wrote has records (OwnedFiles) in the order in
// which its contents stand: the content no open transaction owns (what was
// delivered or committed: the base) and each open writer's latest content.
// The name holds the last one; every other is kept under a hidden name
// (KeptCopy), so no writer loses another's content:
// - a write of an open transaction keeps what the name held and stands
//   last; a write outside any open transaction becomes the base and
//   stands last;
// - a commit makes the transaction's content the base and puts it in
//   place, over a later open writer's (which is kept);
// - a roll-back drops the transaction's content; when the name held it,
//   the content that stood before it takes the name again (a name that
//   had no file loses it).
// Once no open writer is left, the name holds the base and its records go.
//
// The records are written before the directory changes, so a request
// child killed at any moment leaves records that say what is still to be
// done. An end first writes the name's new records, in which the last one
// still says where the content the name is to take is kept (or `missing`,
// for a name to be removed); then it renames that content into place (or
// removes the name), and only then do the records say `inPlace` (or go).
// A kept copy is thus named by a record until the rename that puts it back
// is done, and a name is removed before its records are forgotten. A
// record whose content is no longer kept where it says was put in place by
// such a rename. An end cut off in between is finished by the next change
// of that name, by the next end of any transaction and by the next start.
//
// The first records a commit writes are its commit point: they also hold
// the mark that the commit was made (OwnedFiles), so that a roll-back that
// comes after a commit cut off there finishes the commit instead of undoing
// what is left of it, and says so. The mark goes with forgetCommit, once the
// framework has dropped the id, or with the id's next begin.
//
// A start of the instance (resolveLeftovers) keeps both the records and
// the files of every transaction still open in the instance's ".tid": the
// engine may still commit or roll it back, and the framework still serves
// that. Only a transaction that is no longer open there is settled, as a
// commit settles it (what it wrote stays, as the write of an instance that
// never received its transaction's end does). Hidden files of the shape
// this instance makes that no record names (a write cut off half-way, a
// copy an end kept before it was cut off, one whose records are gone) are
// removed; no other file is. It keeps the marks of commits made: a late
// end of such an id is answered from them.
//
// Holds only names; safe to build in any request child. Failures throw
// std::runtime_error with the system's messages.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "OwnedFiles.h"

class TargetFiles {
public:
    // REQUIRES: `directory` is not empty.
    TargetFiles(std::string directory, const std::string& instance);

    // "File.Set" of `name` under bracket `id`, which may hold no open
    // transaction (then the content belongs to nobody).
    // REQUIRES: `name` passed DirectoryFile::refusal.
    void write(const std::string& id, const std::string& name, const std::string& bytes);
    // A write that no transaction of this instance ends (a source's "Set"):
    // put in place whole, owned by nobody, and no record is touched.
    void writeUnowned(const std::string& name, const std::string& bytes);
    // A new transaction of `id`: what an earlier one of that id left is
    // settled as a commit settles it.
    void begin(const std::string& id);
    void commit(const std::string& id);
    enum class Ended { RolledBack, Committed };
    // Committed when the commit of `id` had been made: what is left of it
    // is finished, nothing is undone.
    Ended rollBack(const std::string& id);
    // Once per start, before any request is served.
    void resolveLeftovers();
    // The hidden files of this instance's making that no record names.
    void removeStrays();

private:
    // One name's records, in the order in which its contents stand.
    using Items = OwnedFiles::Records;
    enum class End { Commit, RollBack, Settle };
    // What a change of one name does to the directory besides its records.
    struct Steps {
        std::function<void()> apply;       // a write's, once the records are written
        std::vector<std::string> made;     // hidden copies that go if the change fails
        std::vector<std::string> dropped;  // hidden copies that go once it is done
        std::string who = "TargetFiles";   // begins a failure's text
    };

    // The names an id wrote, each once, and whether its commit was made.
    struct Recorded {
        std::vector<std::string> names;
        bool committed = false;
    };

    // Edits the records of `name` under one hold of the semaphore: the
    // records are written first, then the directory follows them (takeUp),
    // then the records say it has. A `committing` id's mark is written with
    // the first records.
    void change(const std::string& name, const std::function<void(Items&, Steps&)>& edit,
                const std::string& committing = "");
    // Returns how the id ended: a roll-back meets a commit made as a commit.
    End end(const std::string& id, End how);
    void commitItem(Items& items, Items::iterator item, Steps& steps) const;
    // The name's content as it is now, kept under a hidden name (or
    // `missing` when no file holds the name).
    std::string keepCurrent(const std::string& name, Steps& steps) const;
    // Gives the name the content its last record says it is to take, when
    // that is kept under a hidden name or `missing`, and forgets the
    // records once no open writer is left. Can be taken again at any time.
    void takeUp(Items& items, Steps& steps) const;
    // Takes up every name whose end was cut off half-way.
    void finishCutOff(OwnedFiles::Records& records, Steps& steps) const;
    // What `id` wrote, after finishCutOff; `dropMark` forgets its mark.
    Recorded recordedOf(const std::string& id, bool dropMark);
    // The ids of records (marks aside) that the ".tid" no longer holds open.
    std::set<std::string> endedIds();
    void removeStray(const std::set<std::string>& referenced) const;
    bool isOpen(const std::string& id) const;
    std::string pathOf(const std::string& name) const { return directory_ + "/" + name; }

    std::string directory_;
    OwnedFiles owned_;
};
