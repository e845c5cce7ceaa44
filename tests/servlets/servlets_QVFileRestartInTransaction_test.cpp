// Restarts and deaths in the middle of a transaction, with the real engine,
// the file connector and TestServlet: a source killed while the engine
// commits its file, a request child or daemon that dies at a chosen system
// call of a begin or a commit (strace kills it there, as SyscallDeath
// says), and an engine killed and started again under servlets that keep
// running. Every servlet runs in a UTS namespace whose host name is the
// host the models name (127.0.0.2 unless a test says otherwise).
// TestServlet's "Slow", given a file to wait for, keeps the transaction at a
// known point until the test releases it.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "EngineProcess.h"
#include "Eventually.h"
#include "IpcGuard.h"
#include "ListenQueue.h"
#include "Paused.h"
#include "RawClient.h"
#include "ServletHarness.h"
#include "SyscallDeath.h"

namespace {

using Map = std::map<std::string, std::string>;

const char* const host = "127.0.0.2";

class RestartInTransaction : public ::testing::Test {
protected:
    void SetUp() override {
        if (!EngineProcess::servletHostsWork()) GTEST_SKIP() << "needs unshare --uts (root) for the servlet host";
        engine.tree.touchLog("FileObj_0.poller.log");
    }

    std::string directory(const std::string& name) const {
        const std::string path = engine.tree.root() + "/" + name;
        mkdir(path.c_str(), 0755);
        return path;
    }

    // Starts `program` as `instance` (again, after a kill) with the stored
    // parameters `params` on host `on` and waits until its daemon serves.
    void startServlet(const std::string& program, const std::string& instance, const Map& params = {},
                      const std::string& on = host) {
        if (!params.empty()) ServletHarness::storeParams(engine.tree.config() + "/" + instance + ".cfg", params);
        engine.startServlet(program, instance, on, {{"TESTSERVLET_TRACE", tracePath(instance)}});
    }

    void startSource(const std::string& dir, const std::string& on = host) {
        startServlet("QVFile", "QVFile_0",
                     {{"Directory name", dir},
                      {"Source or Target S or T", "S"},
                      {"Execute model", "Copy"},
                      {"Polling interval", "1"}},
                     on);
    }

    void startTarget(const std::string& dir) {
        startServlet("QVFile", "QVFile_1", {{"Directory name", dir}, {"Source or Target S or T", "T"}});
    }

    pid_t daemonOf(const std::string& instance) const {
        return Daemon::readPidFile(engine.tree.work() + "/" + instance + ".pid");
    }

    // The semaphore sets that exist now and did not before.
    static std::set<int> setsSince(const std::set<int>& before) {
        std::set<int> out;
        for (int id : IpcGuard::semaphoreSetIds())
            if (before.count(id) == 0) out.insert(id);
        return out;
    }

    // kill -9 of a daemon, and the removal of the semaphore sets it leaves.
    static void killDaemon(pid_t daemon, const std::set<int>& sets) {
        ASSERT_GT(daemon, 0);
        ASSERT_EQ(kill(daemon, SIGKILL), 0);
        ASSERT_TRUE(Daemon::waitGone(daemon));
        for (int id : sets) IpcGuard::removeSemaphoreSet(id);
    }

    std::string tracePath(const std::string& instance) const { return engine.tree.root() + "/" + instance + ".trace"; }
    size_t holds() const { return occurrences(Files::read(tracePath("TestServlet_0")), "Slow "); }
    std::string releasePath() const { return engine.tree.root() + "/release"; }
    void release() const { Files::write(releasePath(), ""); }

    // The port the instance's daemon serves, as its log says.
    int portOf(const std::string& instance) const {
        const std::string log = Files::read(engine.servletLogFile(instance));
        const std::string mark = "Waiting for a request! on port: ";
        const size_t at = log.rfind(mark);
        return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + mark.size());
    }

    // Transaction ids still open in the instance's ".tid".
    std::vector<std::string> openIds(const std::string& instance) const {
        return Files::records(engine.tree.tid() + "/" + instance + ".tid");
    }

    // How many transactions in `dir` began with each "File Name".
    static std::map<std::string, int> perFile(const std::string& dir) {
        std::map<std::string, int> out;
        for (const std::string& name : Files::list(dir))
            if (name.size() > 6 && name.compare(name.size() - 6, 6, "-0.prs") == 0)
                ++out[Files::recordMap(dir + "/" + name)["File Name"]];
        return out;
    }

    // The sysResultString of every failure recorded in Failed.
    std::vector<std::string> failureReasons() const {
        std::vector<std::string> out;
        for (const std::string& name : Files::list(engine.tree.failed())) {
            Map phase = Files::recordMap(engine.tree.failed() + "/" + name);
            if (phase["sysSavePoint"] == "doRequest exception Catch") out.push_back(phase["sysResultString"]);
        }
        return out;
    }

    std::string pollerLog() const { return Files::read(engine.tree.logs() + "/FileObj_0.poller.log"); }

    // "Copy": the source's file (the source on `sourceHost`) to the
    // target, then a hold in TestServlet's "Slow".
    void addCopyModel(const std::string& sourceHost = host) {
        engine.addSpec("copy.trs", "Copy:\n{\n  run_method " + sourceHost +
                                       ":QVFile_0.File.Get\n  run_method 127.0.0.2:QVFile_1.File.Set\n"
                                       "  testReleaseFile = \"" +
                                       releasePath() + "\"\n  run_method 127.0.0.2:TestServlet_0.Account.Slow\n}\n");
    }

    // Releases every hold as it comes, the first `released` ones having
    // been released already, until the source directory `src` is empty and
    // no transaction is in progress; false when that takes a minute.
    bool releaseUntilDelivered(const std::string& src, size_t released) {
        return eventually(
            [&] {
                if (holds() > released) {
                    release();
                    ++released;
                }
                return Files::regularFiles(src).empty() && Files::list(engine.tree.inProgress()).empty();
            },
            60000);
    }

    // Serves the one request of the engine that waits at the stopped daemon
    // `victim` (on `port`) while strace kills at the `n`th of `calls` in the
    // daemon and in the children it forks, and lets the engine go on only
    // once the daemon has answered, dropped or reset it: the request child
    // of the engine that waits for it is held still meanwhile, and strace is
    // gone before it goes on, so what the engine sends next (a roll-back)
    // is served untouched. `meanwhile` looks at what the death left before
    // the engine goes on.
    void serveUnderDeath(Paused& victim, int port, const std::string& calls, int n,
                         const std::function<void()>& meanwhile = {}) {
        ASSERT_TRUE(
            eventually([&] { return ListenQueue::waiting(port) == 1 && ListenQueue::unreadBytes(port) > 0; }, 20000))
            << engine.log();
        const std::vector<pid_t> children = engine.children();
        ASSERT_EQ(children.size(), 1u) << "the engine runs one transaction";
        Paused engineChild(children[0]);
        ASSERT_TRUE(engineChild.held);
        SyscallDeath death(victim.pid, calls, n, engine.tree.root() + "/strace.out");
        ASSERT_TRUE(death.attached()) << death.failure();
        victim.release();
        ASSERT_TRUE(eventually([&] { return ListenQueue::openClients(port) == 0; }, 20000));
        if (meanwhile) meanwhile();
    }

    EngineProcess engine;
};

// The source's daemon is stopped once its file is read and written, and
// killed while the engine's commit waits in its queue of connections; it is
// then started again, three times over. Each commit the daemon never made
// fails its transaction, which the target rolls back; the source offers the
// file again, and in the end every file is delivered once, by one completed
// transaction.
TEST_F(RestartInTransaction, ASourceKilledInTheEnginesCommitCompletesNoFileTwice) {
    addCopyModel();
    const std::string src = directory("src"), dst = directory("dst");
    Files::write(src + "/a", "content of a");
    Files::write(src + "/b", "content of b");
    ASSERT_NO_FATAL_FAILURE(engine.start());
    ASSERT_NO_FATAL_FAILURE(startServlet("TestServlet", "TestServlet_0"));
    ASSERT_NO_FATAL_FAILURE(startTarget(dst));
    std::set<int> before = IpcGuard::semaphoreSetIds();
    ASSERT_NO_FATAL_FAILURE(startSource(src));
    const int sourcePort = portOf("QVFile_0");
    ASSERT_GT(sourcePort, 0);
    const std::string commitFailed =
        "doRequest() - CommitTransaction call on servlet QVFile_0 on host 127.0.0.2 failed.\n"
        "No reply: the connection broke";
    auto failures = [&] {
        int n = 0;
        for (const auto& entry : perFile(engine.tree.failed())) n += entry.second;
        return n;
    };

    const int kills = 3;
    for (int killed = 1; killed <= kills; ++killed) {
        SCOPED_TRACE("kill " + std::to_string(killed));
        ASSERT_TRUE(eventually([&] { return holds() == static_cast<size_t>(killed); }, 20000)) << pollerLog();
        ASSERT_EQ(Files::regularFiles(dst).size(), 1u) << "the held transaction has written its copy";
        const pid_t source = daemonOf("QVFile_0");
        ASSERT_GT(source, 0);
        ASSERT_EQ(kill(source, SIGSTOP), 0);
        release();
        // The engine's commit has reached the stopped daemon and waits there.
        ASSERT_TRUE(eventually([&] { return ListenQueue::waiting(sourcePort) == 1; }, 10000)) << engine.log();
        ASSERT_NO_FATAL_FAILURE(killDaemon(source, setsSince(before)));
        ASSERT_TRUE(
            eventually([&] { return failures() == killed && Files::list(engine.tree.inProgress()).empty(); }, 20000))
            << engine.log();
        EXPECT_EQ(failureReasons(), std::vector<std::string>(killed, commitFailed)) << engine.log();
        // The target gave its copy back.
        EXPECT_TRUE(Files::regularFiles(dst).empty());
        before = IpcGuard::semaphoreSetIds();
        ASSERT_NO_FATAL_FAILURE(startSource(src));
    }

    ASSERT_TRUE(releaseUntilDelivered(src, kills)) << pollerLog();
    EXPECT_EQ(perFile(engine.tree.auditTrail()), (std::map<std::string, int>{{"a", 1}, {"b", 1}}));
    EXPECT_EQ(failures(), kills);
    EXPECT_EQ(Files::regularFiles(dst), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Files::read(dst + "/a"), "content of a");
    EXPECT_EQ(Files::read(dst + "/b"), "content of b");
    EXPECT_TRUE(openIds("QVFile_1").empty());
    EXPECT_TRUE(openIds("TestServlet_0").empty());
}

// Where the exchange of a commit breaks: the request child that serves it
// dies at a system call of the commit, before the call takes effect, or the
// daemon dies as it forks that child.
struct CommitDeath {
    const char* name;
    const char* victim;  // the instance
    const char* on;      // its host
    const char* calls;
    int n;
    bool daemonDies;
    // The death came after the commit's point of no return: the roll-back
    // that follows finishes the commit and says so in the failure's record.
    bool madeBeforeDeath;
};

void PrintTo(const CommitDeath& c, std::ostream* os) { *os << c.name; }

// Cases that kill with strace (SyscallDeath), one `Death` each.
template <class Death>
class UnderDeath : public RestartInTransaction, public ::testing::WithParamInterface<Death> {
protected:
    void SetUp() override {
        RestartInTransaction::SetUp();
        if (!SyscallDeath::unavailable().empty()) GTEST_SKIP() << SyscallDeath::unavailable();
    }
};

class DeathInACommit : public UnderDeath<CommitDeath> {};

// The target runs on a host that sorts before the source's, so the engine
// commits it first: a commit that breaks at either leaves the source file
// to be offered again. (Each host's plan starts at the same port: Aside
// only takes the first one of 127.0.0.2, which the source has on
// 127.0.0.3.) The commit that broke fails its transaction, which the
// instances not committed roll back; in the end the file is delivered by
// one completed transaction, whatever the failed one left at the target.
TEST_P(DeathInACommit, FailsTheTransactionAndTheFileCompletesOnce) {
    const CommitDeath& c = GetParam();
    engine.addSpec("aside.trs", "Aside:\n{\n  run_method 127.0.0.2:Spare_0.Account.Get\n}\n");
    addCopyModel("127.0.0.3");
    const std::string src = directory("src"), dst = directory("dst");
    Files::write(src + "/a", "content of a");
    ASSERT_NO_FATAL_FAILURE(engine.start());
    ASSERT_NO_FATAL_FAILURE(startServlet("TestServlet", "TestServlet_0"));
    ASSERT_NO_FATAL_FAILURE(startTarget(dst));
    const std::set<int> before = IpcGuard::semaphoreSetIds();
    ASSERT_NO_FATAL_FAILURE(startSource(src, "127.0.0.3"));
    const pid_t victim = daemonOf(c.victim);
    const int port = portOf(c.victim);
    ASSERT_GT(port, 0);

    ASSERT_TRUE(eventually([&] { return holds() == 1; }, 20000)) << pollerLog();
    {
        Paused held(victim);
        ASSERT_TRUE(held.held);
        release();
        ASSERT_NO_FATAL_FAILURE(serveUnderDeath(held, port, c.calls, c.n));
    }
    if (c.daemonDies) {
        ASSERT_TRUE(Daemon::waitGone(victim));
        for (int id : setsSince(before)) IpcGuard::removeSemaphoreSet(id);
        ASSERT_NO_FATAL_FAILURE(startSource(src, "127.0.0.3"));
    }

    ASSERT_TRUE(releaseUntilDelivered(src, 1)) << pollerLog() << engine.log();
    const std::string commitFailed = std::string("doRequest() - CommitTransaction call on servlet ") + c.victim +
                                     " on host " + c.on + " failed.\nNo reply: the connection broke";
    const std::vector<std::string> reasons = failureReasons();
    ASSERT_EQ(reasons.size(), 1u) << engine.log();
    if (c.madeBeforeDeath) {
        EXPECT_EQ(reasons[0].rfind(commitFailed + "\nRoll-back of " + c.victim + " on host " + c.on + ": ", 0), 0u)
            << reasons[0];
        EXPECT_NE(reasons[0].find("had committed: its cut-off commit was finished, nothing rolled back"),
                  std::string::npos)
            << reasons[0];
    } else {
        EXPECT_EQ(reasons[0], commitFailed) << engine.log();
    }
    EXPECT_EQ(perFile(engine.tree.auditTrail()), (std::map<std::string, int>{{"a", 1}}));
    EXPECT_EQ(Files::regularFiles(dst), std::vector<std::string>{"a"});
    EXPECT_EQ(Files::read(dst + "/a"), "content of a");
    EXPECT_TRUE(openIds("QVFile_1").empty());
    EXPECT_TRUE(openIds("TestServlet_0").empty());
    // A daemon that died with the transaction open cannot take its roll-back.
    if (!c.daemonDies) {
        EXPECT_TRUE(openIds("QVFile_0").empty());
    }
}

const char* const renames = "rename,renameat,renameat2";

INSTANTIATE_TEST_SUITE_P(
    Commit, DeathInACommit,
    ::testing::Values(
        CommitDeath{"SourceChildAtItsUnlink", "QVFile_0", "127.0.0.3", "unlink,unlinkat", 1, false, false},
        CommitDeath{"SourceDaemonAtTheFork", "QVFile_0", "127.0.0.3", "fork,vfork,clone,clone3", 1, true, false},
        // The target's commit renames its records into place (the point of
        // no return), then its ".tid".
        CommitDeath{"TargetChildAtItsRecords", "QVFile_1", "127.0.0.2", renames, 1, false, false},
        CommitDeath{"TargetChildAtItsTid", "QVFile_1", "127.0.0.2", renames, 2, false, true}),
    [](const ::testing::TestParamInfo<CommitDeath>& info) { return std::string(info.param.name); });

// Where the request child that serves a begin dies: before it records the
// transaction, or once it has, as it releases the semaphore of its ".tid"
// before its answer.
struct BeginDeath {
    const char* name;
    const char* calls;
    int n;
    bool recorded;           // the ".tid" holds the transaction where it died
    const char* rolledBack;  // what the instance logs of the roll-back
};

void PrintTo(const BeginDeath& c, std::ostream* os) { *os << c.name; }

class DeathInABegin : public UnderDeath<BeginDeath> {};

// The begin's exchange broke: the transaction fails there, before anything
// is written, and every instance it may have begun is rolled back, that
// one included; no id is left open.
TEST_P(DeathInABegin, FailsTheTransactionAndRollsTheInstanceBack) {
    const BeginDeath& c = GetParam();
    engine.addSpec("deliver.trs",
                   "Deliver:\n{\n  run_method 127.0.0.2:TestServlet_0.Account.Get\n"
                   "  run_method 127.0.0.2:QVFile_1.File.Set\n}\n");
    const std::string dst = directory("dst");
    ASSERT_NO_FATAL_FAILURE(engine.start());
    ASSERT_NO_FATAL_FAILURE(startServlet("TestServlet", "TestServlet_0"));
    ASSERT_NO_FATAL_FAILURE(startTarget(dst));
    const int port = portOf("QVFile_1");
    ASSERT_GT(port, 0);

    RawClient client(engine.port());
    {
        Paused held(daemonOf("QVFile_1"));
        ASSERT_TRUE(held.held);
        ASSERT_TRUE(client.send(Map{{"sysClientId", "test"},
                                    {"sysReply", "True"},
                                    {"sysTransName", "Deliver"},
                                    {"File Name", "out"},
                                    {"Data", "data"},
                                    {"Data Size", "4"}}));
        ASSERT_NO_FATAL_FAILURE(serveUnderDeath(held, port, c.calls, c.n, [&] {
            EXPECT_EQ(openIds("QVFile_1").size(), c.recorded ? 1u : 0u) << "where the begin's child died";
        }));
    }

    const Map reply = client.readMap(30000);
    const std::string failed =
        "runStatement() - BeginTransaction call on servlet QVFile_1 on host 127.0.0.2 failed.\n"
        "No reply: the connection broke";
    EXPECT_EQ(reply.count("sysResultStatus") ? reply.at("sysResultStatus") : "", "-1");
    EXPECT_EQ(reply.count("sysResultString") ? reply.at("sysResultString") : "", failed);
    EXPECT_EQ(failureReasons(), std::vector<std::string>{failed});
    EXPECT_TRUE(Files::list(dst).empty());
    EXPECT_TRUE(engine.waitForText(engine.servletLogFile("QVFile_1"), c.rolledBack));
    EXPECT_TRUE(openIds("QVFile_1").empty());
    EXPECT_TRUE(openIds("TestServlet_0").empty());
}

INSTANTIATE_TEST_SUITE_P(Begin, DeathInABegin,
                         ::testing::Values(BeginDeath{"BeforeItsRecord", renames, 1, false, "cannot roll back!"},
                                           // The semaphore is held three times: to read the ".tid",
                                           // to look at the target's records, to add the id.
                                           BeginDeath{"AfterItsRecord", "semop,semtimedop", 6, true,
                                                      "rollBackTransaction called"}),
                         [](const ::testing::TestParamInfo<BeginDeath>& info) { return std::string(info.param.name); });

struct RestartCase {
    const char* name;
    bool firstParticipantGone;  // TestServlet_1 killed before the roll-back
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class EngineRestarted : public RestartInTransaction, public ::testing::WithParamInterface<RestartCase> {};

// The engine is killed and started again while its servlets run on; before
// they register again (none is live in its registry) a transaction begins
// at three of them, writes a file at the target and fails at the last one.
// Every participant it began is rolled back: the file is gone and no id is
// left open; one that cannot be reached any more is logged and the others
// are rolled back all the same.
TEST_P(EngineRestarted, AFailedTransactionIsRolledBackAtEveryParticipant) {
    engine.addSpec("deliver.trs",
                   "Deliver:\n{\n  run_method 127.0.0.2:TestServlet_1.Account.Get\n"
                   "  run_method 127.0.0.2:QVFile_1.File.Set\n  testReleaseFile = \"" +
                       releasePath() +
                       "\"\n  run_method 127.0.0.2:TestServlet_0.Account.Slow\n"
                       "  run_method 127.0.0.2:TestServlet_0.Account.Set\n}\n");
    const std::string dst = directory("dst");
    std::set<int> before = IpcGuard::semaphoreSetIds();
    ASSERT_NO_FATAL_FAILURE(engine.start());
    const std::set<int> engineSets = setsSince(before);
    ASSERT_NO_FATAL_FAILURE(startServlet("TestServlet", "TestServlet_0"));
    ASSERT_NO_FATAL_FAILURE(startTarget(dst));
    before = IpcGuard::semaphoreSetIds();
    ASSERT_NO_FATAL_FAILURE(startServlet("TestServlet", "TestServlet_1"));
    const std::set<int> goneSets = setsSince(before);

    ASSERT_NO_FATAL_FAILURE(killDaemon(engine.pid, engineSets));
    unlink(engine.pidFile().c_str());
    ASSERT_NO_FATAL_FAILURE(engine.start());

    const std::string data = "written by the failing transaction";
    RawClient client(engine.port());
    ASSERT_TRUE(client.send(Map{{"sysClientId", "test"},
                                {"sysReply", "True"},
                                {"sysTransName", "Deliver"},
                                {"File Name", "out"},
                                {"Data", data},
                                {"Data Size", std::to_string(data.size())},
                                {"testFail", "Set"}}));
    ASSERT_TRUE(eventually([&] { return holds() == 1; }, 20000)) << engine.log();
    EXPECT_EQ(Files::read(dst + "/out"), data);
    if (GetParam().firstParticipantGone) {
        ASSERT_NO_FATAL_FAILURE(killDaemon(daemonOf("TestServlet_1"), goneSets));
    }
    release();

    const Map reply = client.readMap(30000);
    EXPECT_EQ(reply.count("sysResultStatus") ? reply.at("sysResultStatus") : "", "-1");
    const std::string why = reply.count("sysResultString") ? reply.at("sysResultString") : "";
    EXPECT_EQ(why.rfind("runStatement() - ", 0), 0u) << why;
    EXPECT_NE(why.find("asked to fail"), std::string::npos) << why;

    EXPECT_TRUE(Files::list(dst).empty());
    EXPECT_TRUE(openIds("QVFile_1").empty());
    EXPECT_TRUE(openIds("TestServlet_0").empty());
    EXPECT_EQ(engine.log().find("cannot roll-back"), std::string::npos);
    if (GetParam().firstParticipantGone) {
        EXPECT_NE(engine.log().find("runStatement() 3- No servlet TestServlet_1 on host 127.0.0.2"), std::string::npos);
    } else {
        EXPECT_TRUE(openIds("TestServlet_1").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Participants, EngineRestarted,
                         ::testing::Values(RestartCase{"AllReachable", false}, RestartCase{"FirstOneGone", true}),
                         [](const ::testing::TestParamInfo<RestartCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
