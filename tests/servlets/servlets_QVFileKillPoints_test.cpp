// The end of a file connector target's transaction cut off at each of its
// renames and unlinks: the request child that serves the commit or
// roll-back dies right there (strace kills it at that call, so the call
// never happens), the daemon is killed with kill -9 and started again, or
// goes on serving, and the engine sends the end again. What the name holds
// then, and once the other writers have ended too, is what the end would
// have left had it run through, and no hidden file stays behind.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "FileConnectorFixture.h"
#include "Files.h"
#include "IpcGuard.h"
#include "SyscallDeath.h"

namespace {

using Map = std::map<std::string, std::string>;

const char* const gone = nullptr;

struct Step {
    const char* method;
    const char* id;    // "" for a "Set" outside any bracket
    const char* data;  // of a "Set"
};

struct Scenario {
    const char* what;
    std::vector<Step> before;
    Step end;                // the end that is cut off
    const char* afterEnd;    // the name's content once it is done, gone when absent
    size_t kept;             // hidden files the writers still open need then
    std::vector<Step> rest;  // the ends of those writers
    const char* atLast;
};

const Scenario scenarios[] = {
    {"TheLastWriterRolledBack",
     {{"Set", "", "delivered"}, {"BeginTransaction", "1", ""}, {"Set", "1", "rolled back"}},
     {"RollBackTransaction", "1", ""},
     "delivered",
     0,
     {},
     "delivered"},
    {"TheEarlierOfTwoOpenWritersCommitted",
     {{"Set", "", "delivered"},
      {"BeginTransaction", "1", ""},
      {"BeginTransaction", "2", ""},
      {"Set", "1", "one"},
      {"Set", "2", "two"}},
     {"CommitTransaction", "1", ""},
     "one",
     1,
     {{"RollBackTransaction", "2", ""}},
     "one"},
    {"ACreatedNameRolledBack",
     {{"BeginTransaction", "1", ""}, {"Set", "1", "created"}},
     {"RollBackTransaction", "1", ""},
     gone,
     0,
     {},
     gone},
};

void PrintTo(const Scenario& sc, std::ostream* os) { *os << sc.what; }

// The system calls of each kind, under every name the C library may use.
const char* const renames = "rename,renameat,renameat2";
const char* const unlinks = "unlink,unlinkat";

// An end makes only a few such calls; this bounds a fault that would loop.
const int mostCalls = 20;

class KillPoints : public FileConnectorFixture,
                   public testing::WithParamInterface<std::tuple<Scenario, std::string, bool>> {
protected:
    void SetUp() override {
        if (!SyscallDeath::unavailable().empty()) GTEST_SKIP() << SyscallDeath::unavailable();
        others = IpcGuard::semaphoreSetIds();
        // Every start registers: the fake engine answers each connection so.
        ASSERT_NO_FATAL_FAILURE(start({{"Directory name", dir}, {"Source or Target S or T", "T"}}, {},
                                      FakePeer::reply(s.registrationReply())));
    }

    // Each round has names and transaction ids of its own.
    void runSteps(const std::vector<Step>& steps, const std::string& name) {
        for (const Step& step : steps) {
            Map reply = run(step, name);
            ASSERT_EQ(reply["sysResultStatus"], "") << step.method << " " << step.id << " " << reply["sysResultString"];
        }
    }

    Map run(const Step& step, const std::string& name) {
        const std::string method = step.method;
        const std::string id = *step.id ? step.id + std::string("/") + name : "";
        if (method != "Set") return call(method, {{"sysTransaction", id}, {"File Name", name}});
        Map m = {
            {"File Name", name}, {"Data", step.data}, {"Data Size", std::to_string(std::string(step.data).size())}};
        if (!id.empty()) m["sysTransaction"] = id;
        return call("Set", m);
    }

    void expectContent(const std::string& name, const char* content) {
        if (content == gone)
            EXPECT_FALSE(Files::exists(dir + "/" + name));
        else
            EXPECT_EQ(Files::read(dir + "/" + name), content);
    }

    std::set<int> others;
};

// Round n kills the request child at its nth call of the kind, until a
// round whose end runs through: every call of the end is a kill point.
TEST_P(KillPoints, TheLateEndLeavesWhatTheEndWouldHave) {
    const Scenario& sc = std::get<0>(GetParam());
    const std::string calls = std::get<1>(GetParam());
    const bool restart = std::get<2>(GetParam());
    int kills = 0;
    bool ranThrough = false;
    for (int n = 1; n <= mostCalls && !ranThrough; ++n) {
        SCOPED_TRACE("killed at call " + std::to_string(n) + " of " + calls);
        const std::string name = "f" + std::to_string(n);
        ASSERT_NO_FATAL_FAILURE(runSteps(sc.before, name));
        Map ended;
        {
            SyscallDeath death(s.daemon, calls, n, s.tree.root() + "/strace.out");
            if (!death.attached()) GTEST_SKIP() << death.failure();
            ended = run(sc.end, name);
        }
        ranThrough = !ended.empty();
        if (ranThrough) {
            ASSERT_EQ(ended["sysResultStatus"], "") << ended["sysResultString"];
        } else {
            ++kills;
            if (restart) {
                ASSERT_NO_FATAL_FAILURE(killAndStart(others));
            }
            Map late = run(sc.end, name);
            ASSERT_EQ(late["sysResultStatus"], "") << late["sysResultString"];
        }
        expectContent(name, sc.afterEnd);
        // A copy made just before the kill, which no record names yet, waits for the next start.
        if (restart || ranThrough) {
            EXPECT_EQ(hidden().size(), sc.kept);
        }
        ASSERT_NO_FATAL_FAILURE(runSteps(sc.rest, name));
        expectContent(name, sc.atLast);
        if (!restart && !ranThrough) {
            ASSERT_NO_FATAL_FAILURE(killAndStart(others));
        }
        EXPECT_EQ(hidden(), std::vector<std::string>{});
        EXPECT_EQ(Files::read(s.tidPath()), "");
        EXPECT_EQ(Files::read(s.tree.tid() + "/QVFile_0.files"), "");
    }
    EXPECT_TRUE(ranThrough) << "the end still made a call of " << calls << " after " << mostCalls;
    // Every end writes its records into place with a rename.
    if (calls == renames) {
        EXPECT_GT(kills, 0);
    }
}

// The late end comes after a kill -9 of the daemon and a start, or from
// the daemon that went on serving when its request child died.
INSTANTIATE_TEST_SUITE_P(EachEnd, KillPoints,
                         testing::Combine(testing::ValuesIn(scenarios),
                                          testing::Values(std::string(renames), std::string(unlinks)), testing::Bool()),
                         [](const testing::TestParamInfo<KillPoints::ParamType>& info) {
                             const bool rename = std::get<1>(info.param) == renames;
                             return std::string(std::get<0>(info.param).what) + (rename ? "AtRenames" : "AtUnlinks") +
                                    (std::get<2>(info.param) ? "ThenAStart" : "TheDaemonGoesOn");
                         });

}  // namespace
