// A small tmpfs mounted over a directory of a test's tree, which the test
// fills to the last byte and empties again: a disk that is full for as
// long as the test wants, then has room again.
//
//   if (!SmallTmpfs::unavailable().empty()) GTEST_SKIP() << SmallTmpfs::unavailable();
//   SmallTmpfs disk(tree.persist(), {"InProgress", "Failed", "AuditTrail"});
//   ... start the programs that write there ...
//   disk.fill();      // every further write fails with ENOSPC
//   disk.makeRoom();  // the filler goes
//
// The mount lives in a mount namespace of the test program's own, entered
// before main (while the program has one thread: a later unshare is
// refused), so it can never outlive the program and its children, however
// the test ends; the destructor unmounts it all the same, so the tree is
// removed as usual. Programs started by the test after the mount see it;
// only the program linking this file is affected.
//
// REQUIRES: root (mounting), and construction before the programs that are
// to write into the directory are started. Not for use across fork.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class SmallTmpfs {
public:
    // Why no such mount can be had here; empty when it can.
    static std::string unavailable();

    // Mounts a tmpfs of `bytes` over `dir` (hiding what it held) and
    // creates the directories `subdirs` in it. Fails the test (ADD_FAILURE)
    // when the mount fails.
    SmallTmpfs(std::string dir, const std::vector<std::string>& subdirs, size_t bytes = 1 << 20);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    // Writes a filler file until the file system refuses a byte more.
    void fill();
    // Removes the filler.
    void makeRoom();
    bool mounted() const { return mounted_; }

private:
    std::string dir_;
    bool mounted_ = false;
};
