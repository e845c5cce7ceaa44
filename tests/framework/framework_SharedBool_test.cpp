// The shared flag between a process and the processes it forks.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "SharedBool.h"

namespace {

// Runs `body` in a forked child and returns its exit code.
template <class Body>
int inChild(Body body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Removes the flag's semaphore when the test ends, as its owner would.
struct OwnedFlag {
    explicit OwnedFlag(bool initial) : flag(initial) {}
    ~OwnedFlag() { flag.semaphore.semaphoreRm(); }
    SharedBool flag;
};

TEST(SharedBool, AChildsWriteIsSeenByItsParentAndSiblings) {
    OwnedFlag owned(true);
    SharedBool& flag = owned.flag;
    EXPECT_TRUE(bool(flag));

    EXPECT_EQ(inChild([&] {
                  flag = false;
                  return 0;
              }),
              0);
    EXPECT_TRUE(flag == false);
    EXPECT_FALSE(flag.value);
    EXPECT_EQ(inChild([&] { return bool(flag) ? 1 : 0; }), 0);

    flag = true;
    EXPECT_EQ(inChild([&] { return bool(flag) ? 1 : 0; }), 1);
}

}  // namespace
