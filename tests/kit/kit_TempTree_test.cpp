// The temporary tree, the daemon helpers and the fake mail command.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "Daemon.h"
#include "Files.h"
#include "TempTree.h"

TEST(TempTree, HoldsEveryDirectoryAndTheEnvironmentForIt) {
    std::string root;
    {
        TempTree tree({"QVFile_0.log"});
        root = tree.root();
        for (const std::string& dir : {tree.spec(), tree.inProgress(), tree.failed(), tree.auditTrail(), tree.logs(),
                                       tree.config(), tree.tid(), tree.tmp(), tree.path(), tree.work()})
            EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
        // The logs directory holds the name given to the constructor and also engine.log.
        EXPECT_EQ(Files::list(tree.logs()), (std::vector<std::string>{"QVFile_0.log", "engine.log"}));
        // The port passed to env() becomes D_EROR_ENGINESOCKET, and the engine host is 127.0.0.1.
        Daemon::Env env = tree.env(23456);
        EXPECT_EQ(env.at("D_EROR_ENGINEHOSTNAME"), "127.0.0.1");
        EXPECT_EQ(env.at("D_EROR_ENGINESOCKET"), "23456");
        EXPECT_EQ(env.at("D_EROR_PERSISTDIR"), tree.persist());
        for (const char* key : {"D_EROR_TRANSSPECDIR", "D_EROR_PERSISTDIR", "D_EROR_LOGS", "D_EROR_PATH", "D_EROR_TMP",
                                "D_EROR_CONFIGDIR", "D_EROR_TID"})
            EXPECT_TRUE(std::filesystem::is_directory(env.at(key))) << key;
        // rfind at position 0 is a prefix test. PATH must begin with the fakebin directory, so its
        // fake commands are found before any system one.
        EXPECT_EQ(env.at("PATH").rfind(Daemon::binPath("fakebin") + ":", 0), 0u);
    }
    // Leaving the scope removes the whole tree.
    EXPECT_FALSE(Files::exists(root));
}

TEST(Daemon, RunsAProgramAndReportsHowItEnded) {
    TempTree tree;
    // In ExactlyTheGivenEnvironment, HOME prints empty, which shows the child gets only the given
    // variables and inherits nothing.
    struct {
        const char* name;
        std::vector<std::string> args;
        Daemon::Env env;
        std::string input;
        int exitCode;
        std::string out, err;
    } cases[] = {
        {"StatusAndBothStreams", {"-c", "echo out; echo err >&2; exit 3"}, {}, "", 3, "out\n", "err\n"},
        {"ExactlyTheGivenEnvironment", {"-c", "echo \"$FOO:$HOME\""}, {{"FOO", "bar"}}, "", 0, "bar:\n", ""},
        {"InTheWorkingDirectory", {"-c", "pwd"}, {}, "", 0, tree.work() + "\n", ""},
        {"StandardInput", {"-c", "cat"}, {}, "line\n", 0, "line\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The arguments are the program, its arguments, the environment, the working directory, a
        // timeout in milliseconds and standard input.
        Daemon::Result r = Daemon::run("/bin/sh", c.args, c.env, tree.work(), 10000, c.input);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // The 200 ms timeout ends the five-second sleep with SIGKILL and marks the result as timed
    // out.
    Daemon::Result slow = Daemon::run("/bin/sleep", {"5"}, {}, "", 200);
    EXPECT_TRUE(slow.timedOut);
    EXPECT_EQ(slow.signal, SIGKILL);
    // A program that cannot be started reports exit code 127.
    EXPECT_EQ(Daemon::run("/no/such/program", {}, {}, "").exitCode, 127);
}

TEST(Daemon, FollowsADaemonThroughItsPidFile) {
    TempTree tree;
    std::string pidFile = tree.work() + "/d.pid";
    // A launcher that leaves its daemon behind and exits, as the system's programs do.
    Daemon::Result r = Daemon::run("/bin/sh", {"-c", "sleep 30 & echo $! > d.pid"}, {}, tree.work());
    ASSERT_EQ(r.exitCode, 0);
    ASSERT_TRUE(Daemon::waitForFile(pidFile));
    pid_t pid = Daemon::readPidFile(pidFile);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(Daemon::alive(pid));
    EXPECT_TRUE(Daemon::stop(pid));
    EXPECT_FALSE(Daemon::alive(pid));
    std::filesystem::remove(pidFile);
    EXPECT_TRUE(Daemon::waitForFileGone(pidFile, 100));
    // readPidFile gives -1 when the file is missing.
    EXPECT_EQ(Daemon::readPidFile(pidFile), -1);

    // Unlike run, start returns the pid without waiting for the program to end.
    pid_t bg = Daemon::start("/bin/sleep", {"30"}, {}, tree.work());
    EXPECT_TRUE(Daemon::alive(bg));
    EXPECT_TRUE(Daemon::stop(bg, SIGKILL));
}

TEST(FakeMail, RecordsArgumentsAndMessage) {
    TempTree tree;
    Daemon::Env env = tree.env(1);
    std::vector<std::string> args{"-s", "Quorvel transaction alert", "ops@example.com"};
    Daemon::Result r =
        Daemon::run(Daemon::binPath("fakebin/mail"), args, env, tree.work(), 10000, "There are failed transactions\n");
    EXPECT_EQ(r.exitCode, 0);
    // The fake mail writes each argument on its own line, then --, then the message it read on
    // standard input.
    EXPECT_EQ(Files::read(tree.mailLog()),
              "-s\nQuorvel transaction alert\nops@example.com\n--\nThere are failed transactions\n");
    // FAKE_MAIL_STATUS sets the fake's exit code. Below, the shell finds mail through PATH alone.
    env["FAKE_MAIL_STATUS"] = "1";
    EXPECT_EQ(Daemon::run("/bin/sh", {"-c", "mail x </dev/null"}, env, tree.work()).exitCode, 1)
        << "found on PATH, and fails when told to";
}
