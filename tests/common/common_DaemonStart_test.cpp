// DaemonStart: the first missing variable in the caller's order, a log that
// is appended to and never created, a pid file with the caller's mode, and
// a stop sent at start that waits for the daemon's handler and its pid file.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DaemonStart.h"
#include "Eventually.h"
#include "Files.h"
#include "Forked.h"
#include "TempTree.h"

namespace {

TEST(DaemonStart, FirstMissingNamesTheFirstUnsetVariableInTheCallersOrder) {
    struct Case {
        const char* name;
        bool firstSet, secondSet, thirdSet;
        const char* expected;
    } cases[] = {
        {"AllSet", true, true, true, nullptr},
        {"LaterOnesMissingToo", true, false, false, "second"},
        {"OnlyTheLast", true, true, false, "third"},
        {"FirstMissing", false, false, true, "first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set to the empty text counts as set.
        c.firstSet ? setenv("QV_TEST_FIRST", "", 1) : unsetenv("QV_TEST_FIRST");
        c.secondSet ? setenv("QV_TEST_SECOND", "x", 1) : unsetenv("QV_TEST_SECOND");
        c.thirdSet ? setenv("QV_TEST_THIRD", "x", 1) : unsetenv("QV_TEST_THIRD");
        const char* missing = DaemonStart::firstMissing(
            {{"QV_TEST_FIRST", "first"}, {"QV_TEST_SECOND", "second"}, {"QV_TEST_THIRD", "third"}});
        EXPECT_STREQ(missing, c.expected);
    }
    for (const char* name : {"QV_TEST_FIRST", "QV_TEST_SECOND", "QV_TEST_THIRD"}) unsetenv(name);
}

TEST(DaemonStart, TheLogIsAppendedToAndNeverCreated) {
    for (bool logExists : {true, false}) {
        SCOPED_TRACE(logExists ? "LogExists" : "NoLog");
        TempTree tree;
        const std::string log = tree.logs() + "/daemon.log";
        if (logExists) Files::write(log, "earlier run\n");
        Forked child(
            [&] {
                DaemonStart::redirectStandardError(log);
                std::fprintf(stderr, "after the move\n");
                return std::string();
            },
            true);
        Forked::Outcome out = child.wait();
        ASSERT_EQ(out.exitCode, 0) << out.result;
        const std::string rule(38, '-');
        const std::string note = rule + "\n**NOTE**\nLog file for servlet " + log +
                                 "\nOr file has wrong permissions\nAll errors will be redirected to null device\n" +
                                 rule + "\n";
        if (logExists) {
            EXPECT_EQ(Files::read(log), "earlier run\nafter the move\n");
            EXPECT_EQ(out.err, "");
        } else {
            EXPECT_FALSE(Files::exists(log));
            // Only the note reached the old standard error; the rest went to /dev/null.
            EXPECT_EQ(out.err, note);
        }
    }
}

TEST(DaemonStart, ThePidFileHoldsTheDaemonsPidWithTheCallersModeLessTheUmask) {
    struct Case {
        const char* name;
        mode_t mode, umask;
        int expected;
    } cases[] = {
        {"EngineAndServlets", 0644, 022, 0644},
        {"ConnectorUnderAGroupUmask", 0664, 002, 0664},
        {"ConnectorUnderTheUsualUmask", 0664, 022, 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        const std::string pidFile = tree.work() + "/x.pid";
        Files::write(pidFile, "an earlier daemon's pid and more\n", 0600);
        Forked launcher([&] {
            umask(c.umask);
            DaemonStart start;
            DaemonStart::Side side = start.background();
            if (side == DaemonStart::Side::Daemon) {
                start.releaseStopSignals();
                _exit(0);
            }
            if (side == DaemonStart::Side::Alone) return std::string("fork failed");
            if (!start.writePidFile(pidFile, c.mode)) return std::string("not written");
            return std::to_string(start.daemonPid());
        });
        Forked::Outcome out = launcher.wait();
        ASSERT_EQ(out.exitCode, 0);
        EXPECT_EQ(Files::read(pidFile), out.result + "\n");
        EXPECT_EQ(Files::mode(pidFile), c.expected);
    }
}

char pidFileSeen[4096];
char verdictFile[4096];

void recordWhetherThePidFileIsThere(int) {
    int fd = open(verdictFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const char* verdict = access(pidFileSeen, F_OK) == 0 ? "pid file there" : "no pid file";
    if (fd >= 0) {
        ssize_t ignored = write(fd, verdict, strlen(verdict));
        (void)ignored;
        close(fd);
    }
    _exit(0);
}

// The launcher stops the daemon at once and writes the pid file only a
// while later: the stop must wait for the daemon's handler (not end it by
// the default action) and for the pid file (so that a handler that removes
// the file finds it).
TEST(DaemonStart, AStopAtStartWaitsForTheDaemonsHandlerAndItsPidFile) {
    TempTree tree;
    const std::string pidFile = tree.work() + "/x.pid";
    const std::string verdict = tree.work() + "/verdict";
    std::snprintf(pidFileSeen, sizeof pidFileSeen, "%s", pidFile.c_str());
    std::snprintf(verdictFile, sizeof verdictFile, "%s", verdict.c_str());
    Forked launcher([&] {
        DaemonStart start;
        DaemonStart::Side side = start.background();
        if (side == DaemonStart::Side::Daemon) {
            // The stop arrives before the handler exists.
            if (!signalPending(SIGTERM, 10000)) _exit(5);
            signal(SIGTERM, recordWhetherThePidFileIsThere);
            start.releaseStopSignals();
            sleep(30);
            _exit(1);
        }
        if (side == DaemonStart::Side::Alone) return std::string("fork failed");
        kill(start.daemonPid(), SIGTERM);
        usleep(600000);  // long enough for a daemon that did not wait to take it
        start.writePidFile(pidFile, 0644);
        return std::string("launched");
    });
    Forked::Outcome out = launcher.wait();
    ASSERT_EQ(out.result, "launched");
    ASSERT_TRUE(eventually([&] { return !Files::read(verdict).empty(); }, 20000));
    EXPECT_EQ(Files::read(verdict), "pid file there");
}

}  // namespace
