// Waiting for an exclusive flock: taken at once when free, waited for
// (the caller told once) while another open file holds it, given up when
// the caller's pause says so, and a failure other than a holder thrown.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

#include "FlockWait.h"
#include "TempTree.h"

namespace {

// Each open is a file description of its own: a lock through one holds
// off the other, as another process's would.
int openLockFile(const TempTree& tree) {
    return open((tree.tmp() + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

TEST(FlockWait, TakesAFreeLockWithoutWaiting) {
    TempTree tree;
    int fd = openLockFile(tree);
    ASSERT_GE(fd, 0);
    int told = 0;
    EXPECT_TRUE(waitForFlock(
        fd, "lock", [&] { ++told; }, [] { return false; }));
    EXPECT_EQ(told, 0);
    close(fd);
}

TEST(FlockWait, WaitsForTheHolderAndTellsOnce) {
    TempTree tree;
    int holder = openLockFile(tree), waiter = openLockFile(tree);
    ASSERT_GE(holder, 0);
    ASSERT_GE(waiter, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    int told = 0, pauses = 0;
    // The holder lets go after the third pause.
    EXPECT_TRUE(waitForFlock(
        waiter, "lock", [&] { ++told; },
        [&] {
            if (++pauses == 3) close(holder);
            return true;
        }));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(pauses, 3);
    close(waiter);
}

TEST(FlockWait, GivesUpWhenThePauseSaysSo) {
    TempTree tree;
    int holder = openLockFile(tree), waiter = openLockFile(tree);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    int told = 0;
    EXPECT_FALSE(waitForFlock(
        waiter, "lock", [&] { ++told; }, [] { return false; }));
    EXPECT_EQ(told, 1);
    close(waiter);
    close(holder);
}

TEST(FlockWait, ThrowsWithTheCallersTextWhenTheDescriptorCannotBeLocked) {
    try {
        waitForFlock(
            -1, "cannot lock x", [] {}, [] { return true; });
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("cannot lock x: ", 0), 0u) << e.what();
    }
}

}  // namespace
