// QSemaphore and SharedDouble across forked processes. Every test removes
// the sets it creates: the guard fails a test that leaves one behind.
#include <algorithm>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <sys/syscall.h>
#include <unistd.h>

#include "Eventually.h"
#include "Forked.h"
#include "ProcTable.h"
#include "QSemaphore.h"
#include "SharedDouble.h"

namespace {

// The mode of a System V object as /proc/sysvipc shows it (octal; for a
// segment, 01000 means marked for removal).
int ipcMode(const char* kind, int id) {
    std::ifstream in(std::string("/proc/sysvipc/") + kind);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        long key;
        int objectId;
        std::string mode;
        if (f >> key >> objectId >> mode && objectId == id) return std::stoi(mode, nullptr, 8);
    }
    return -1;
}

}  // namespace

// Several processes raise one counter at once: each raise returns the value
// it produced itself, so every value from 1 to the total comes back exactly
// once, and the total is exact.
TEST(SharedDouble, CountersRaisedFromSeveralProcesses) {
    const int processes = 4, raises = 500;
    SharedDouble counter(0.0);
    std::vector<std::unique_ptr<Forked>> children;
    for (int p = 0; p < processes; ++p) {
        children.push_back(std::make_unique<Forked>([&] {
            std::string values;
            for (int i = 0; i < raises; ++i) values += std::to_string(static_cast<long>(++counter)) + " ";
            return values;
        }));
    }
    std::vector<long> seen;
    for (auto& child : children) {
        Forked::Outcome o = child->wait(30000);
        EXPECT_EQ(o.exitCode, 0);
        std::istringstream in(o.result);
        for (long v; in >> v;) seen.push_back(v);
    }
    std::sort(seen.begin(), seen.end());
    std::vector<long> expected(processes * raises);
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<long>(i) + 1;
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(double(counter), processes * raises);
    counter.semaphore.semaphoreRm();
}

TEST(SharedDouble, StartsAtItsInitialValueAndIsPrivate) {
    SharedDouble counter(41.0);
    EXPECT_EQ(double(counter), 41.0);
    EXPECT_EQ(++counter, 42.0);
    EXPECT_EQ(counter.value, 42.0);
    EXPECT_EQ(ipcMode("shm", counter.shmId), 01600) << "owner only, and marked for removal once attached";
    EXPECT_EQ(ipcMode("sem", counter.semaphore.semId), 0600);
    counter.semaphore.semaphoreRm();
}

// After shutdown has removed the counters' semaphores, a request child that
// still raises a counter logs the failure and goes on.
TEST(SharedDouble, RaisingAfterTheSemaphoreIsGoneStillCounts) {
    SharedDouble counter(0.0);
    counter.semaphore.semaphoreRm();
    testing::internal::CaptureStderr();
    EXPECT_EQ(++counter, 1.0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERR: QSemaphore::semaphoreWait() - semop"), std::string::npos) << err;
}

TEST(QSemaphore, RemovedSetNeitherBlocksNorTouchesANewSet) {
    QSemaphore s(1);
    s.semaphoreRm();
    EXPECT_TRUE(s.removed());
    // A set created afterwards, taken, must stay out of reach of the old object.
    QSemaphore other(0);
    Forked child(
        [&] {
            --s;
            --s;
            ++s;
            return std::to_string(s.semaphoreValue());
        },
        true);
    Forked::Outcome o = child.wait(5000);
    EXPECT_FALSE(o.timedOut) << "a wait on a removed set blocked";
    EXPECT_EQ(o.result, "-1");
    EXPECT_NE(o.err.find("ERR: QSemaphore::semaphoreWait() - semop"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("ERR: QSemaphore::semaphoreSignal() - semop"), std::string::npos) << o.err;
    EXPECT_EQ(other.semaphoreValue(), 0);
    other.semaphoreRm();
}

// A process that ends while it holds a semaphore, by returning or killed
// outright, gives it back as it ends: the next process gets it at once. The
// counters' guard behaves the same, and the counter still works afterwards.
enum class HolderEnd { Exits, Killed };
enum class Guarded { Mutex, CounterGuard };

class HolderThatEnds : public ::testing::TestWithParam<std::tuple<HolderEnd, Guarded>> {};

TEST_P(HolderThatEnds, ReleasesTheSemaphore) {
    auto [end, guarded] = GetParam();
    SharedDouble counter(0.0);
    QSemaphore mutex(1);
    QSemaphore& s = guarded == Guarded::Mutex ? mutex : counter.semaphore;
    Forked holder([&] {
        --s;
        if (end == HolderEnd::Killed) raise(SIGKILL);
        return "";
    });
    holder.wait();
    EXPECT_EQ(s.semaphoreValue(), 1);
    Forked next([&] {
        --s;
        ++s;
        return std::to_string(static_cast<long>(++counter));
    });
    Forked::Outcome o = next.wait(5000);
    EXPECT_FALSE(o.timedOut) << "the semaphore stayed taken";
    EXPECT_EQ(o.result, "1");
    mutex.semaphoreRm();
    counter.semaphore.semaphoreRm();
}

INSTANTIATE_TEST_SUITE_P(QSemaphore, HolderThatEnds,
                         ::testing::Combine(::testing::Values(HolderEnd::Exits, HolderEnd::Killed),
                                            ::testing::Values(Guarded::Mutex, Guarded::CounterGuard)));

namespace {
void onSignal(int) {}
}  // namespace

// A signal that interrupts a waiting process (without SA_RESTART) must not
// let it through without the semaphore.
TEST(QSemaphore, WaitSurvivesInterruptingSignals) {
    QSemaphore s(0);
    Forked waiter([&] {
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigaction(SIGUSR1, &sa, nullptr);
        --s;
        return std::to_string(s.semaphoreValue());
    });
    // Signals sent before the handler is in place would end the waiter.
    ASSERT_TRUE(eventually(
        [&] {
            long call = ProcTable::sleepingIn(waiter.pid());
            return call == SYS_semop || call == SYS_semtimedop;
        },
        10000));
    for (int i = 0; i < 5; ++i) {
        kill(waiter.pid(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(waiter.stillRunningAfter(100)) << "the wait returned on a signal";
    ++s;
    Forked::Outcome o = waiter.wait(5000);
    EXPECT_EQ(o.result, "0");
    s.semaphoreRm();
}

TEST(QSemaphore, MutualExclusionBetweenProcesses) {
    // Each child appends "<" and ">" around a pause while holding the
    // semaphore; interleaved brackets would show two holders at once.
    QSemaphore s(1);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<std::unique_ptr<Forked>> children;
    for (int p = 0; p < 3; ++p) {
        children.push_back(std::make_unique<Forked>([&] {
            for (int i = 0; i < 20; ++i) {
                --s;
                (void)!write(fds[1], "<", 1);
                usleep(200);
                (void)!write(fds[1], ">", 1);
                ++s;
            }
            return "";
        }));
    }
    for (auto& c : children) EXPECT_EQ(c->wait(30000).exitCode, 0);
    close(fds[1]);
    std::string trace;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) trace.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    std::string expected;
    for (int i = 0; i < 60; ++i) expected += "<>";
    EXPECT_EQ(trace, expected);
    s.semaphoreRm();
}
