// The framework's IPC globals are built before main. When the system has no
// semaphore set left for one of them, the program must end as any start-up
// failure does: its message on standard error, status 0, and none of its
// sets left behind (an exception escaping a global's construction would
// abort the program and keep the set already made).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "IpcGuard.h"
#include "ServletHarness.h"

namespace {

const char* const semLimits = "/proc/sys/kernel/sem";

// Sets this IPC namespace's limit on semaphore sets (the fourth field of
// the kernel's "sem" tunable) and puts the old limits back on destruction.
class SemaphoreSetLimit {
public:
    explicit SemaphoreSetLimit(int sets) {
        std::ifstream in(semLimits);
        std::getline(in, old_);
        std::istringstream fields(old_);
        long semmsl, semmns, semopm, semmni;
        fields >> semmsl >> semmns >> semopm >> semmni;
        write(std::to_string(semmsl) + " " + std::to_string(semmns) + " " + std::to_string(semopm) + " " +
              std::to_string(sets));
    }
    ~SemaphoreSetLimit() { write(old_); }
    SemaphoreSetLimit(const SemaphoreSetLimit&) = delete;
    SemaphoreSetLimit& operator=(const SemaphoreSetLimit&) = delete;

private:
    static void write(const std::string& text) { std::ofstream(semLimits) << text << "\n"; }
    std::string old_;
};

// How many of its two semaphore sets the program may still create.
class ProgramGlobals : public testing::TestWithParam<int> {};

TEST_P(ProgramGlobals, NoSemaphoreSetLeftEndsTheProgramWithStatusZeroAndLeavesNothing) {
    // Only a private IPC namespace may have its limit lowered.
    if (!IpcGuard::isolated()) GTEST_SKIP() << "no IPC namespace of our own";
    ServletHarness s("TestServlet");
    int inUse = IpcGuard::semaphoreSets();
    int status;
    {
        SemaphoreSetLimit limit(inUse + GetParam());
        s.startServlet();
        status = s.waitLauncher();
    }
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << s.output();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(s.output().find("QSemaphore::QSemaphore() - semget - failed"), std::string::npos) << s.output();
    EXPECT_EQ(IpcGuard::semaphoreSets(), inUse);
}

INSTANTIATE_TEST_SUITE_P(SetsLeft, ProgramGlobals, testing::Values(0, 1));

}  // namespace
