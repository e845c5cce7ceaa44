// What a start of the file connector does with what the last run left in
// D_EROR_TID: the records of a source's transactions that are no longer
// open, and the temporaries of request children that died at the rename of
// the ".files" or the ".tid". The connector runs behind a fake engine; its
// mode "s" makes it a source without a poller, so the test alone sends
// the brackets, and strace kills a request child at a chosen rename.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "FileConnectorFixture.h"
#include "Files.h"
#include "IpcGuard.h"
#include "SyscallDeath.h"

namespace {

using Map = std::map<std::string, std::string>;

const char* const renames = "rename,renameat,renameat2";
// A begin writes the ".files" with its first rename and the ".tid" with its second.
const int filesRename = 1;
const int tidRename = 2;

class LeftoversAtStart : public FileConnectorFixture {
protected:
    void SetUp() override {
        if (!SyscallDeath::unavailable().empty()) GTEST_SKIP() << SyscallDeath::unavailable();
        others = IpcGuard::semaphoreSetIds();
        // Every start registers: the fake engine answers each connection so.
        ASSERT_NO_FATAL_FAILURE(start({{"Directory name", dir}, {"Source or Target S or T", "s"}}, {},
                                      FakePeer::reply(s.registrationReply())));
        Files::write(dir + "/f", "content of f");
    }

    Map bracket(const std::string& method, const std::string& id) {
        return call(method, {{"sysTransaction", id}, {"File Name", "f"}});
    }

    // The begin's request child dies at its `n`th rename: no answer comes.
    void beginCutOff(const std::string& id, int n) {
        Map reply;
        {
            SyscallDeath death(s.daemon, renames, n, s.tree.root() + "/strace.out");
            if (!death.attached()) GTEST_SKIP() << death.failure();
            reply = bracket("BeginTransaction", id);
        }
        ASSERT_TRUE(reply.empty()) << reply["sysResultString"];
    }

    std::vector<std::string> temporaries() const {
        std::vector<std::string> names;
        for (const std::string& name : Files::list(s.tree.tid()))
            if (name.compare(0, 5, ".tmp-") == 0) names.push_back(name);
        return names;
    }

    std::set<int> others;
};

enum class Left { BeginCutOffBeforeItsTid, RemovedFromTheTidByHand };

struct SourceCase {
    const char* name;
    Left left;
    const char* end;  // of the file's next transaction
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class SourceRecords : public LeftoversAtStart, public testing::WithParamInterface<SourceCase> {};

// Transaction A of the file is no longer open (its begin died between its
// record and its ".tid", or an operator removed its stuck id), while the
// file's next transaction B is. The start drops A's record as a roll-back
// would, and touches neither the file nor B: B's end consumes the file once
// or leaves it to be offered again.
TEST_P(SourceRecords, AStartNeverTakesTheFileOfTheNextTransaction) {
    const SourceCase& c = GetParam();
    if (c.left == Left::BeginCutOffBeforeItsTid) {
        ASSERT_NO_FATAL_FAILURE(beginCutOff("A", tidRename));
    } else {
        ASSERT_EQ(bracket("BeginTransaction", "A")["sysResultStatus"], "");
    }
    ASSERT_EQ(bracket("BeginTransaction", "B")["sysResultStatus"], "");

    ASSERT_NO_FATAL_FAILURE(killAndStart(others, [&] {
        if (c.left == Left::RemovedFromTheTidByHand) Files::write(s.tidPath(), std::string("B\0", 2));
    }));
    EXPECT_EQ(Files::read(dir + "/f"), "content of f");
    EXPECT_EQ(hidden(), std::vector<std::string>{});

    Map ended = bracket(c.end, "B");
    EXPECT_EQ(ended["sysResultStatus"], "") << ended["sysResultString"];
    const bool consumed = std::string(c.end) == "CommitTransaction";
    EXPECT_EQ(Files::exists(dir + "/f"), !consumed);
    if (!consumed) {
        EXPECT_EQ(Files::read(dir + "/f"), "content of f");
    }
    EXPECT_EQ(hidden(), std::vector<std::string>{});
    EXPECT_EQ(Files::read(s.tidPath()), "");
    EXPECT_EQ(Files::read(s.tree.tid() + "/QVFile_0.files"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SourceRecords,
    testing::Values(SourceCase{"CutOffThenCommit", Left::BeginCutOffBeforeItsTid, "CommitTransaction"},
                    SourceCase{"CutOffThenRollBack", Left::BeginCutOffBeforeItsTid, "RollBackTransaction"},
                    SourceCase{"ByHandThenCommit", Left::RemovedFromTheTidByHand, "CommitTransaction"},
                    SourceCase{"ByHandThenRollBack", Left::RemovedFromTheTidByHand, "RollBackTransaction"}),
    [](const testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

class Temporaries : public LeftoversAtStart, public testing::WithParamInterface<int> {};

// The dead child's temporary goes at the next start. What is not provably
// an abandoned temporary of this instance's own files stays: one whose
// writer still lives, another instance's, and one that names no target.
TEST_P(Temporaries, AStartRemovesTheOnesItsDeadChildrenLeft) {
    ASSERT_NO_FATAL_FAILURE(beginCutOff("A", GetParam()));
    const std::vector<std::string> left = temporaries();
    ASSERT_EQ(left.size(), 1u);
    const size_t serialDash = left[0].rfind('-');
    const size_t pidDash = left[0].rfind('-', serialDash - 1);
    const std::string dead = left[0].substr(pidDash + 1, serialDash - pidDash - 1);
    const std::set<std::string> kept = {".tmp-QVFile_0%2etid-" + std::to_string(getpid()) + "-7",
                                        ".tmp-QVFile_1%2etid-" + dead + "-7", ".tmp-" + dead + "-7"};
    for (const std::string& name : kept) Files::write(s.tree.tid() + "/" + name, "");

    ASSERT_NO_FATAL_FAILURE(killAndStart(others));

    const std::vector<std::string> after = temporaries();
    EXPECT_EQ(std::set<std::string>(after.begin(), after.end()), kept);
    EXPECT_NE(s.log().find("Removed " + s.tree.tid() + "/" + left[0] + ", left by a process that is gone"),
              std::string::npos)
        << s.log();
}

INSTANTIATE_TEST_SUITE_P(AtTheRename, Temporaries, testing::Values(filesRename, tidRename),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == filesRename ? "OfTheFiles" : "OfTheTid");
                         });

}  // namespace
