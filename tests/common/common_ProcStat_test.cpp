// /proc/<pid>/stat read after the command name's last ')', whatever the name
// holds, and a zombie seen as ended before its reap.
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Eventually.h"
#include "ProcStat.h"

namespace {

TEST(ProcStat, ParsesTheFieldsAfterTheLastParenthesis) {
    struct Case {
        std::string line;
        bool parsed;
        std::string name;
        char state;
        pid_t parent;
    };
    // Each row traces the parse: in "43 (a b) c) R 7 43 43" the name runs to the last ')', giving
    // "a b) c", then state 'R' and parent 7; a line with no closing ')' or no parent field after
    // the state does not parse.
    const std::vector<Case> cases = {
        {"42 (engine) S 1 42 42 0", true, "engine", 'S', 1},
        {"43 (a b) c) R 7 43 43", true, "a b) c", 'R', 7},
        {"44 ((x)) Z 9 0", true, "(x)", 'Z', 9},
        {"45 (cut", false, "", 0, 0},
        {"46 (name) S", false, "", 0, 0},
        {"", false, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<ProcStat> stat = ProcStat::parse(c.line);
        ASSERT_EQ(stat.has_value(), c.parsed);
        if (!stat) continue;
        EXPECT_EQ(stat->name, c.name);
        EXPECT_EQ(stat->state, c.state);
        EXPECT_EQ(stat->parent, c.parent);
    }
}

// The child pauses until a signal ends it, so it stays alive while its stat is first read.
TEST(ProcStat, SeesALiveChildAndThenItsZombieAsEnded) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    const std::optional<ProcStat> live = ProcStat::of(child);
    ASSERT_TRUE(live);
    EXPECT_EQ(live->parent, getpid());
    EXPECT_FALSE(live->ended());
    kill(child, SIGKILL);
    // Killing is asynchronous, so the stat is polled until the unreaped child reads as ended.
    EXPECT_TRUE(eventually(
        [&] {
            const std::optional<ProcStat> stat = ProcStat::of(child);
            return stat && stat->ended();
        },
        5000));
    // Once reaped, its /proc entry is gone, so no stat is read at all.
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(ProcStat::of(child));
}

}  // namespace
