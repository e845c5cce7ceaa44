// The failed-transaction mail: the script it writes, how the address
// reaches `mail`, and the addresses and places it refuses. The kit's fake
// `mail` records its arguments and input.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "model/EngineInfo.h"
#include "Files.h"
#include "TempTree.h"
#include "WorkingDirectory.h"

namespace {

// Fixture for the mail tests. Member order matters: tree is declared before cwd because cwd is
// built from tree.work(), so the working directory, and with it the #mailshot script, lies inside
// the temporary tree.
class FailureMail : public ::testing::Test {
protected:
    // Only PATH and FAKE_MAIL_LOG are taken from the tree's environment, so the fake mail is found
    // on PATH and writes its record to the log the tests read. SIGCHLD is ignored as the engine
    // ignores it, and the previous handler is kept for TearDown.
    void SetUp() override {
        for (const auto& [name, value] : tree.env(0))
            if (name == "PATH" || name == "FAKE_MAIL_LOG") setenv(name.c_str(), value.c_str(), 1);
        // As in the engine: nobody waits for children.
        oldChld = signal(SIGCHLD, SIG_IGN);
    }
    void TearDown() override { signal(SIGCHLD, oldChld); }

    // sendMail writes #mailshot relative to the current directory, which the fixture has set to
    // tree.work().
    std::string script() const { return tree.work() + "/#mailshot"; }

    // What the fake mail recorded: its arguments, "--", its input.
    static std::string recorded(const std::string& address) {
        return "-s\nQuorvel transaction alert\n--\n" + address + "\n--\nThere are failed transactions\n";
    }

    TempTree tree;
    WorkingDirectory cwd{tree.work()};
    EngineInfo info;
    sighandler_t oldChld = SIG_DFL;
};

// The three addresses are a plain one, one full of shell syntax, and the empty string. Each must
// arrive verbatim, and the empty one is still sent. The log is removed first so each read shows
// only that send.
TEST_F(FailureMail, HandsTheAddressToMailAsOneArgument) {
    for (const std::string& address :
         {std::string("ops@example.com"), std::string("a b; touch pwned $(touch pwned2) `touch pwned3` \"q\" 'r' *"),
          std::string("")}) {
        unlink(tree.mailLog().c_str());
        info.emailAddress = address;
        info.mailSent = false;
        info.sendMail();
        EXPECT_TRUE(info.mailSent);
        EXPECT_EQ(Files::read(tree.mailLog()), recorded(address));
    }
    // No "pwned" files exist beside the script, so nothing in the second address was run by a
    // shell.
    EXPECT_EQ(Files::list(tree.work()), std::vector<std::string>{"#mailshot"});
    // signal returns the previous disposition, so SIG_IGN here means sendMail left SIGCHLD as the
    // fixture set it.
    EXPECT_EQ(signal(SIGCHLD, SIG_IGN), SIG_IGN) << "SIGCHLD was not restored";
}

TEST_F(FailureMail, ScriptIsAnOwnerOnlyShellScriptWithoutTheAddress) {
    info.emailAddress = "ops@example.com";
    info.sendMail();
    EXPECT_EQ(Files::mode(script()), 0700);
    const std::string text = Files::read(script());
    EXPECT_EQ(text.find("ops@example.com"), std::string::npos);
    EXPECT_NE(text.find("There are failed transactions"), std::string::npos);
    EXPECT_NE(text.find("Quorvel transaction alert"), std::string::npos);
    // Two lines, the first continued by a backslash, then one empty line.
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
    size_t firstEnd = text.find('\n');
    EXPECT_EQ(text[firstEnd - 1], '\\');
    EXPECT_EQ(text.find('\n', firstEnd + 1), text.size() - 2);
}

// An address that begins with "-", or that holds a newline, tab or DEL, is refused before the
// script is written and before mail runs. So neither the log nor the script exists, and mailSent
// stays false.
TEST_F(FailureMail, RefusesAddressesThatCouldPassForOptions) {
    for (const std::string& address : {std::string("-oQ/tmp/x"), std::string("-"), std::string("a\nb@example.com"),
                                       std::string("a\tb"), std::string("a\x7f")}) {
        info.emailAddress = address;
        info.sendMail();
        EXPECT_FALSE(info.mailSent);
        EXPECT_FALSE(Files::exists(tree.mailLog()));
        EXPECT_FALSE(Files::exists(script()));
    }
}

// A symlink sits at the script's name and points at a file outside the work directory. After
// sendMail the target is unchanged and lstat sees a regular file, so the link was replaced rather
// than written through, and mail still ran.
TEST_F(FailureMail, ReplacesALinkPlantedUnderTheScriptsNameWithoutFollowingIt) {
    Files::write(tree.root() + "/victim", "precious\n");
    ASSERT_EQ(symlink((tree.root() + "/victim").c_str(), script().c_str()), 0);
    info.emailAddress = "ops@example.com";

    info.sendMail();

    EXPECT_EQ(Files::read(tree.root() + "/victim"), "precious\n");
    struct stat st;
    ASSERT_EQ(lstat(script().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(Files::read(tree.mailLog()), recorded("ops@example.com"));
}

// The current directory is removed while in use, so creating #mailshot in it fails. sendMail must
// throw this exact message, and mail must never run.
TEST_F(FailureMail, ScriptThatCannotBeWrittenFailsTheMail) {
    const std::string gone = tree.work() + "/gone";
    ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
    ASSERT_EQ(chdir(gone.c_str()), 0);
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    info.emailAddress = "ops@example.com";
    try {
        info.sendMail();
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "EngineInfo::sendMail() - failed to open #mailshot");
    }
    EXPECT_FALSE(info.mailSent);
    EXPECT_FALSE(Files::exists(tree.mailLog()));
}

// The fake mail is set to end with status 3. mailSent is still true and the input is recorded, so
// mail's exit status does not reach mailSent. The variable is unset at once so later tests see a
// succeeding mail.
TEST_F(FailureMail, AFailingMailCommandIsNotReported) {
    setenv("FAKE_MAIL_STATUS", "3", 1);
    info.emailAddress = "ops@example.com";
    info.sendMail();
    unsetenv("FAKE_MAIL_STATUS");
    EXPECT_TRUE(info.mailSent);
    EXPECT_EQ(Files::read(tree.mailLog()), recorded("ops@example.com"));
}

}  // namespace
