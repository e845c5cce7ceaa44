// A child started the one way: stops held until its handler is in place, a
// ready note, an end when its parent is gone, and a bounded stop.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "Eventually.h"

namespace {

volatile std::sig_atomic_t stopped = 0;
void onStop(int) { stopped = 1; }

int exitStatus(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ChildProcess, AStopSentBeforeTheChildsHandlerIsTakenByThatHandler) {
    ChildProcess child;
    pid_t pid = child.start([](const ChildProcess::ParentLink&) {
        if (!signalPending(SIGTERM, 10000)) _exit(5);  // the stop arrives before the handler exists
        signal(SIGTERM, onStop);
        ChildProcess::releaseStopSignals();
        _exit(stopped ? 7 : 0);
    });
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(child.terminate());
    EXPECT_EQ(child.reap(), 7);
    EXPECT_EQ(child.reap(), -1);  // once only
}

TEST(ChildProcess, WaitReadyTellsANoteFromAnEnd) {
    for (bool notes : {true, false}) {
        ChildProcess child;
        pid_t pid = child.start([&](const ChildProcess::ParentLink& parent) {
            usleep(100000);
            if (!notes) return;
            parent.ready();
            parent.waitParentGone(-1);
        });
        ASSERT_GT(pid, 0);
        EXPECT_EQ(child.waitReady(10000), notes);
        // A child that ended without a note closes its end of the note pipe
        // a moment before the kernel counts it as ended.
        if (notes)
            EXPECT_TRUE(child.running());
        else
            EXPECT_TRUE(child.waitEnded(10000));
        child.release();  // the link hangs up: a waiting child ends by itself
        EXPECT_EQ(exitStatus(pid), 0);
    }
}

// The holder is killed outright: its child, not its own child's parent
// any longer, still sees the hang-up and ends.
TEST(ChildProcess, EndsOnceTheProcessHoldingItIsGone) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        static ChildProcess child;
        pid_t pid = child.start([](const ChildProcess::ParentLink& parent) {
            while (!parent.waitParentGone(60000)) {}
        });
        ssize_t ignored = write(report[1], &pid, sizeof pid);
        (void)ignored;
        pause();
        _exit(0);
    }
    close(report[1]);
    pid_t grandchild = 0;
    ASSERT_EQ(read(report[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
    close(report[0]);
    PidFd watched(grandchild);
    ASSERT_TRUE(watched.valid());
    EXPECT_FALSE(watched.waitEnded(200));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(watched.waitEnded(10000));
}

// A child meant to outlive its parent lets go of the link: it keeps no
// descriptor of the parent's, and its parent's going is no news to it.
TEST(ChildProcess, AChildThatReleasesItsLinkHoldsNothingOfItsParent) {
    ChildProcess child;
    pid_t pid = child.start([](const ChildProcess::ParentLink& parent) {
        const int link = parent.descriptor();
        parent.release();
        parent.ready();
        usleep(300000);  // the holder lets go now
        _exit(fcntl(link, F_GETFD) < 0 && parent.descriptor() < 0 && !parent.parentGone() ? 0 : 3);
    });
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(child.waitReady(10000));
    child.release();
    EXPECT_EQ(exitStatus(pid), 0);
}

TEST(ChildProcess, TheChildKeepsOnlyTheDescriptorsItIsGiven) {
    int kept[2], dropped[2];
    ASSERT_EQ(pipe(kept), 0);
    ASSERT_EQ(pipe(dropped), 0);
    ChildProcess child;
    ASSERT_GT(child.start(
                  [&](const ChildProcess::ParentLink&) {
                      bool keeps = fcntl(kept[1], F_GETFD) >= 0;
                      bool drops = fcntl(dropped[1], F_GETFD) < 0 && fcntl(kept[0], F_GETFD) < 0;
                      _exit(keeps && drops ? 0 : 3);
                  },
                  {kept[1]}),
              0);
    EXPECT_EQ(child.reap(), 0);
    for (int fd : {kept[0], kept[1], dropped[0], dropped[1]}) close(fd);
}

TEST(ChildProcess, AChildThatIgnoresTheStopIsWaitedForWithABoundAndKilled) {
    ChildProcess child;
    child.start([](const ChildProcess::ParentLink& parent) {
        signal(SIGTERM, SIG_IGN);
        ChildProcess::releaseStopSignals();
        parent.ready();
        for (;;) pause();
    });
    ASSERT_TRUE(child.waitReady(10000));
    EXPECT_TRUE(child.terminate());
    EXPECT_FALSE(child.waitEnded(300));
    EXPECT_TRUE(child.kill());
    EXPECT_TRUE(child.waitEnded(10000));
    EXPECT_FALSE(child.running());
    EXPECT_FALSE(child.terminate());
    EXPECT_EQ(child.reap(), 128 + SIGKILL);
}

TEST(ChildProcess, AnExceptionFromTheBodyEndsTheChildWithStatusOne) {
    ChildProcess child;
    pid_t pid = child.start([](const ChildProcess::ParentLink&) { throw std::runtime_error("body failed"); });
    EXPECT_EQ(child.pid(), pid);
    EXPECT_EQ(child.reap(), 1);
}

}  // namespace
