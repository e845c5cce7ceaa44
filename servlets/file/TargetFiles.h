// What the transactions of a target do to the names they write, so that a
// rolled-back write leaves the directory as it was.
//
// A write puts the new content in place whole (FileReplacement). When an
// open transaction writes a name that exists, the earlier file stays
// linked under a hidden name first: its roll-back puts that very file
// back, its commit drops it. A name the transaction created is removed by
// its roll-back. The records (OwnedFiles) are written before the directory
// changes, so a daemon killed at any moment leaves what its next start
// needs.
//
// One owner per name: a name is owned by the last open transaction that
// wrote it, and only when it had no owner already; a write of the name by
// anyone else (another transaction, a call outside any bracket) takes it
// from its owner, whose kept copy goes. So a roll-back never removes or
// replaces what another writer put there; at worst it leaves it.
//
// A start of the instance (resolveLeftovers) ends what a killed daemon
// left: every earlier content still kept is put back (its transaction
// never committed here), and that transaction may then roll back but no
// longer commit, so a late commit is never reported done for a write that
// is gone. A name a dead transaction created stays, as its write does
// when the instance dies before its commit. Hidden files of this instance
// that no record names (a write cut off half-way) are removed.
//
// Holds only names; safe to build in any request child. Failures throw
// std::runtime_error with the system's messages.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "OwnedFiles.h"

class FileReplacement;

class TargetFiles {
public:
    // REQUIRES: `directory` is not empty.
    TargetFiles(std::string directory, const std::string& instance);

    // "File.Set" of `name` under bracket `id`, which may hold no open
    // transaction (then nobody owns the name afterwards).
    // REQUIRES: `name` passed DirectoryFile::refusal.
    void write(const std::string& id, const std::string& name, const std::string& bytes);
    // A write that no transaction of this instance ends (a source's "Set"):
    // put in place whole, owned by nobody, and no record is touched.
    void writeUnowned(const std::string& name, const std::string& bytes);
    // A new transaction of `id`: what an earlier one of that id left is
    // forgotten as a commit forgets it.
    void begin(const std::string& id);
    void commit(const std::string& id);
    void rollBack(const std::string& id);
    // Once per start, before any request is served.
    void resolveLeftovers();

private:
    // The records once `id` has written `name`; returns the hidden name
    // under which the earlier file is now kept, if any, and adds to
    // `disowned` the kept copies of the owner the name is taken from.
    std::string own(OwnedFiles::Records& records, const std::string& id, const std::string& name, FileReplacement& next,
                    std::vector<std::string>& disowned) const;
    // Takes `id`'s records out of `records`, returning the hidden names of
    // their kept copies; a commit refuses a write that a start undid.
    std::vector<std::string> forget(OwnedFiles::Records& records, const std::string& id, bool committing) const;
    void undo(const OwnedFiles::Owned& owned) const;
    // Puts back what `owned` kept; false when that is no longer there.
    bool putBack(const OwnedFiles::Owned& owned) const;
    void removeStray(const std::set<std::string>& referenced) const;
    bool isOpen(const std::string& id) const;
    std::string pathOf(const std::string& name) const { return directory_ + "/" + name; }

    std::string directory_;
    OwnedFiles owned_;
};
