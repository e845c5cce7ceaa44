// Makes every test answer for what it leaves behind: System V semaphore
// sets, shared-memory segments and processes.
//
// isolate() (first thing in main, while the process has one thread) gives
// the test process an IPC namespace of its own when it may (we run as root),
// so the sets and segments of tests running in parallel never mix, and makes
// the process a child subreaper, so daemons orphaned by their launchers
// become its children (ZombieReaper reaps them once they end; the guard
// starts no thread, so tests may fork). After each test the guard fails
// the test when a process below it is still alive (after a grace for
// processes already on their way out) or when a set or segment remains;
// then it kills the processes, reaps them and removes the IPC objects, so
// the next test starts clean.
//
// Without a namespace of its own it compares what exists before and after
// each test: segments created by the test process itself fail the test;
// new semaphore sets (which may belong to other processes) are only
// reported, and nothing is removed that may be someone else's.
#pragma once

#include <set>
#include <string>
#include <gtest/gtest.h>

class IpcGuard : public testing::EmptyTestEventListener {
public:
    static void isolate();
    static bool isolated();
    // Appends a guard to GoogleTest's listeners. REQUIRES: isolate() ran.
    static void install();
    // System V semaphore sets that this process can see (all of the test's
    // own when isolated(); the whole machine's otherwise).
    static int semaphoreSets();
    // Their ids, for a test that must remove the sets of a daemon it killed
    // (a kill -9 leaves them behind).
    static std::set<int> semaphoreSetIds();
    static void removeSemaphoreSet(int id);
    // Removes every set but those in `kept` (taken before the daemon that
    // was killed started).
    static void removeSemaphoreSetsBut(const std::set<int>& kept);

    void OnTestStart(const testing::TestInfo& test) override;
    void OnTestEnd(const testing::TestInfo& test) override;

private:
    void checkProcesses();
    void checkIpc();

    std::set<std::string> before_;  // "sem <id>" / "shm <id>" at test start (fallback only)
};
