// A commit of the file connector whose request child dies after the
// commit's point of no return (a target's first records, a source's unlink
// of its file) and before the id leaves the ".tid": the engine then sees no
// answer and sends "RollBackTransaction". That roll-back finishes the
// commit, answers "-1" saying the commit had been made, and leaves no id
// open; a roll-back of a transaction that never committed still answers
// success. strace kills the child at the rename that follows the commit
// point; the connector runs behind a fake engine.
#include <gtest/gtest.h>

#include <string>

#include "FileConnectorFixture.h"
#include "Files.h"
#include "SyscallDeath.h"

namespace {

using Map = std::map<std::string, std::string>;

const char* const renames = "rename,renameat,renameat2";

struct Case {
    const char* name;
    const char* mode;
    // The rename at which the commit's child dies: after a target's
    // records, after a source's unlink. 0: no commit is sent.
    int commitDiesAt;
    const char* rollBack;  // sysResultString of the roll-back's answer
    const char* content;   // what "f" holds then; nullptr when it is gone
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string prefix = "ERR: ServletRunnerProc::processMsg() - ";
const char* const committed =
    "Servlet::rollBackTransaction() - transaction 7 had committed: its cut-off commit was finished, nothing rolled "
    "back";

class CutOffCommit : public FileConnectorFixture, public testing::WithParamInterface<Case> {};

TEST_P(CutOffCommit, TheRollBackThatFollowsSaysWhatHappened) {
    const Case& c = GetParam();
    if (!SyscallDeath::unavailable().empty()) GTEST_SKIP() << SyscallDeath::unavailable();
    ASSERT_NO_FATAL_FAILURE(start({{"Directory name", dir}, {"Source or Target S or T", c.mode}}));
    const bool source = std::string(c.mode) == "s";
    Files::write(dir + "/f", source ? "source file" : "delivered before");
    const Map t = {{"sysTransaction", "7"}, {"File Name", "f"}};
    ASSERT_EQ(call("BeginTransaction", t)["sysResultStatus"], "");
    if (!source) {
        Map set = t;
        set.insert({{"Data", "committed"}, {"Data Size", "9"}});
        ASSERT_EQ(call("Set", set)["sysResultStatus"], "");
    }
    if (c.commitDiesAt > 0) {
        Map reply;
        {
            SyscallDeath death(s.daemon, renames, c.commitDiesAt, s.tree.root() + "/strace.out");
            if (!death.attached()) GTEST_SKIP() << death.failure();
            reply = call("CommitTransaction", t);
        }
        ASSERT_TRUE(reply.empty()) << reply["sysResultString"];
        ASSERT_EQ(s.tidRecords(), std::vector<std::string>{"7"});
    }
    const size_t from = s.log().size();

    Map rolled = call("RollBackTransaction", t);

    if (*c.rollBack == '\0') {
        EXPECT_EQ(rolled["sysResultStatus"], "") << rolled["sysResultString"];
    } else {
        EXPECT_EQ(rolled["sysResultStatus"], "-1");
        EXPECT_EQ(rolled["sysResultString"], prefix + c.rollBack);
        EXPECT_TRUE(s.waitForLog(prefix + c.rollBack, from)) << s.log().substr(from);
    }
    if (c.content == nullptr) {
        EXPECT_FALSE(Files::exists(dir + "/f"));
    } else {
        EXPECT_EQ(Files::read(dir + "/f"), c.content);
    }
    EXPECT_EQ(s.tidRecords(), std::vector<std::string>{});
    EXPECT_EQ(Files::read(s.tree.tid() + "/QVFile_0.files"), "");
    EXPECT_EQ(hidden(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Modes, CutOffCommit,
                         testing::Values(Case{"TargetCommitCutOffAfterItsRecords", "T", 2, committed, "committed"},
                                         Case{"SourceCommitCutOffAfterItsUnlink", "s", 1, committed, nullptr},
                                         Case{"TargetNeverCommitted", "T", 0, "", "delivered before"},
                                         Case{"SourceNeverCommitted", "s", 0, "", "source file"}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
