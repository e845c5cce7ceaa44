// Tests that leave things behind on purpose, each run alone by
// IpcGuard.FailsTestsThatLeaveThingsBehind, which expects the guard to fail
// them. Not registered with ctest.
#include <gtest/gtest.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include "Daemon.h"

TEST(GuardSelfCheck, LeavesASemaphoreSet) { semget(IPC_PRIVATE, 1, IPC_CREAT | 0600); }

TEST(GuardSelfCheck, LeavesASegment) { shmget(IPC_PRIVATE, 8, IPC_CREAT | 0600); }

TEST(GuardSelfCheck, LeavesAnOrphanedDaemon) { Daemon::run("/bin/sh", {"-c", "sleep 300 &"}, {}, ""); }

TEST(GuardSelfCheck, CleansUpAfterItself) {
    int id = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    semctl(id, 0, IPC_RMID);
    pid_t pid = Daemon::start("/bin/sleep", {"300"}, {}, "");
    Daemon::stop(pid);
}
