// A process held by its descriptor: seen to end whoever reaps it, signalled
// only while it lives, and an empty handle counts as ended.
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PidFd.h"

namespace {

pid_t sleeper() {
    pid_t pid = fork();
    if (pid == 0) {
        pause();
        _exit(0);
    }
    return pid;
}

TEST(PidFd, SeesALivingProcessEndAndSignalsItOnlyWhileItLives) {
    pid_t pid = sleeper();
    ASSERT_GT(pid, 0);
    PidFd child(pid);
    ASSERT_TRUE(child.valid());
    EXPECT_FALSE(child.waitEnded(0));
    EXPECT_FALSE(child.waitEnded(200));
    EXPECT_TRUE(child.signal(SIGKILL));
    EXPECT_TRUE(child.waitEnded(5000));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    // Reaped: its pid may be reused, the descriptor never names the new process.
    EXPECT_FALSE(child.signal(SIGTERM));
    EXPECT_TRUE(child.waitEnded(0));
}

TEST(PidFd, SeesTheEndOfAProcessThatIsReapedAtOnce) {
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ignore, &old);
    pid_t pid = sleeper();
    PidFd child(pid);
    ASSERT_TRUE(child.valid());
    kill(pid, SIGTERM);
    EXPECT_TRUE(child.waitEnded(5000));
    sigaction(SIGCHLD, &old, nullptr);
}

TEST(PidFd, AnEmptyHandleCountsAsEndedAndSignalsNothing) {
    PidFd none;
    EXPECT_TRUE(none.waitEnded(1000));
    EXPECT_FALSE(none.signal(SIGTERM));
    PidFd moved(sleeper());
    PidFd taker(std::move(moved));
    EXPECT_FALSE(moved.valid());
    EXPECT_TRUE(taker.valid());
    EXPECT_TRUE(taker.signal(SIGKILL));
    EXPECT_TRUE(taker.waitEnded(5000));
    wait(nullptr);
}

}  // namespace
