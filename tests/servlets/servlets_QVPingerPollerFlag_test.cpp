// Who sets the pinger's poller flag, seen through the pinger's own classes
// in this process. A fork handler holds each poller child stopped before it
// runs a step of its own, so what the flag says then is its parent's doing,
// and the test chooses when the child first runs: after a "Pinger Update"
// has already asked it to stop.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "Eventually.h"
#include "Forked.h"
#include "FrameworkGlobals.h"
#include "PollerControl.h"
#include "PortBlock.h"
#include "ProcTable.h"
#include "Servlet.h"

namespace {

using Map = std::map<std::string, std::string>;

bool holdNextChild = false;

void holdChildBeforeItRuns() {
    if (holdNextChild) raise(SIGSTOP);
}

void heldOnce() { holdNextChild = false; }

class PollerFlag : public testing::Test {
protected:
    void SetUp() override {
        static const bool handlerInstalled = pthread_atfork(nullptr, heldOnce, holdChildBeforeItRuns) == 0;
        ASSERT_TRUE(handlerInstalled);
        // The pinger would make its log this process's standard error.
        unsetenv("D_EROR_LOGS");
        servlet = std::make_unique<Servlet>(nullptr);
        // Nothing listens there: each poller gets an empty list and only idles.
        servlet->engineHostName = "127.0.0.1";
        servlet->enginePort = ports.port(0);
    }

    void TearDown() override {
        for (const ProcEntry& p : pollers()) {
            kill(p.pid, SIGKILL);
            kill(p.pid, SIGCONT);
        }
        Map none;
        servlet->finish(none);
        // The flag's segment goes once no process has it attached; the
        // test's own guard looks before this process ends.
        pollerRunStatus().detatch();
        // The framework's two sets, built before main, go as a servlet
        // program's go when it ends. Each case runs in a process of its own.
        if (!tidFile.removed()) tidFile.semaphoreRm();
        if (!pollerState.semaphore.removed()) pollerState.semaphore.semaphoreRm();
        pollerState.detatch();
    }

    void pingerUpdate() {
        Map update = {{"sysRequest", "Pinger Update"}, {"sysClientId", "Engine"}};
        servlet->service(update);
    }

    // The pollers alive (stopped or running): this process forks nothing else.
    static std::vector<ProcEntry> pollers() {
        std::vector<ProcEntry> out;
        for (const ProcEntry& p : ProcTable::descendants(getpid()))
            if (p.alive()) out.push_back(p);
        return out;
    }

    // Starts a poller as the first "Pinger Update" would, held before its first step.
    pid_t startHeldPoller() {
        holdNextChild = true;
        pingerUpdate();
        pid_t held = 0;
        eventually(
            [&] {
                std::vector<ProcEntry> now = pollers();
                held = now.size() == 1 && now[0].state == 'T' ? now[0].pid : 0;
                return held != 0;
            },
            5000);
        return held;
    }

    PortBlock ports;
    std::unique_ptr<Servlet> servlet;
};

TEST_F(PollerFlag, IsSetBeforeThePollerFirstRuns) {
    ASSERT_GT(startHeldPoller(), 0);
    EXPECT_TRUE(static_cast<bool>(pollerRunStatus()));
}

// The update's stop is asked while the first poller has not yet run; it
// then runs, sees the stop and ends, and only the new poller remains.
TEST_F(PollerFlag, AnUpdateBeforeThePollerFirstRanLeavesOnePoller) {
    const pid_t first = startHeldPoller();
    ASSERT_GT(first, 0);
    // Read without the semaphore, which the update holds in turns.
    volatile char* flag = pollerRunStatus().shared;
    // A process, not a thread: the update forks, and this process keeps one thread.
    Forked release([&] {
        eventually([&] { return *flag == 0; }, 15000);
        kill(first, SIGCONT);
        return std::string();
    });
    pingerUpdate();
    release.wait(30000);

    EXPECT_TRUE(eventually([&] { return ProcTable::entry(first).pid == 0 || !ProcTable::entry(first).alive(); }, 5000));
    ASSERT_TRUE(eventually([&] { return pollers().size() == 1; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(pollers().size(), 1u);
    EXPECT_TRUE(static_cast<bool>(pollerRunStatus()));
}

}  // namespace
