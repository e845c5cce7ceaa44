// The guard fails a test that leaves IPC objects or processes behind, and
// cleans up after it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <thread>
#include <unistd.h>

#include "Daemon.h"
#include "Eventually.h"
#include "Files.h"
#include "IpcGuard.h"
#include "ProcTable.h"

TEST(IpcGuard, FailsTestsThatLeaveThingsBehind) {
    struct {
        const char* test;
        int exitCode;
        const char* says;
    } cases[] = {
        {"LeavesASemaphoreSet", 1, "IpcGuard: the test left System V IPC behind:\n  semaphore set"},
        {"LeavesASegment", 1, "IpcGuard: the test left System V IPC behind:\n  shared-memory segment"},
        {"LeavesAnOrphanedDaemon", 1, "IpcGuard: the test left processes running:\n  pid"},
        {"CleansUpAfterItself", 0, "[  PASSED  ] 1 test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.test);
        Daemon::Result r = Daemon::run(Daemon::binPath("kit_guard_selfcheck"),
                                       {std::string("--gtest_filter=GuardSelfCheck.") + c.test}, {}, "", 30000);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    }
}

TEST(IpcGuard, IsolatesTheTestProcessWhenRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    EXPECT_TRUE(IpcGuard::isolated());
}

// Tests fork in their own process (the engine's and the servlets' code runs
// there); a second thread could hold a lock at the fork that the child then
// waits for forever. The kit starts none.
TEST(IpcGuard, LeavesTheTestProcessWithOneThread) {
    std::string status = Files::read("/proc/self/status");
    EXPECT_NE(status.find("\nThreads:\t1\n"), std::string::npos) << status;
}

// Daemons whose launcher has exited become our children; once they end
// the kit's waits reap them, while a child the test forked itself is left
// for the test to wait for.
TEST(IpcGuard, ReapsAdoptedDaemonsButNotOurOwnChildren) {
    pid_t own = fork();
    if (own == 0) _exit(7);
    Daemon::run("/bin/sh", {"-c", "sleep 0.1 &"}, {}, "");
    auto othersLeft = [own] {
        std::vector<ProcEntry> left = ProcTable::descendants(getpid());
        left.erase(std::remove_if(left.begin(), left.end(), [own](const ProcEntry& p) { return p.pid == own; }),
                   left.end());
        return left;
    };
    // Our own child ended long before the daemon: the reaper has passed it by many times.
    EXPECT_TRUE(eventually([&] { return othersLeft().empty(); }, 10000));
    for (const ProcEntry& p : othersLeft()) ADD_FAILURE() << "unreaped: " << p.pid << " " << p.name;
    int status = 0;
    ASSERT_EQ(waitpid(own, &status, 0), own);
    EXPECT_EQ(WEXITSTATUS(status), 7);
}
