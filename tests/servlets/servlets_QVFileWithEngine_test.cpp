// The file connector with the real engine: a source instance whose poller
// starts transactions, target instances written through "File.Set", and
// TestServlet for a call that fails or takes its time. Every servlet runs
// in a UTS namespace whose host name is 127.0.0.2, the host the models
// name, so the engine reaches it there; each test has its own engine,
// models and directories.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>

#include "EngineProcess.h"
#include "Eventually.h"
#include "IpcGuard.h"
#include "PersistStream.h"
#include "ProcTable.h"
#include "RawClient.h"
#include "ServletHarness.h"
#include "SmallTmpfs.h"

namespace {

using Map = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

const char* const host = "127.0.0.2";

class FileConnectorWithEngine : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("unshare --uts true >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "needs unshare --uts (root) for the servlet host";
        engine.tree.touchLog("FileObj_0.poller.log");
    }

    void TearDown() override {
        // The engine tells every live servlet to terminate; the rest get SIGTERM.
        if (engine.pid > 0) engine.stop();
        for (const auto& instance : started) {
            pid_t pid = Daemon::readPidFile(engine.tree.work() + "/" + instance + ".pid");
            if (pid > 0 && Daemon::alive(pid)) Daemon::stop(pid);
        }
    }

    std::string directory(const std::string& name) {
        std::string path = engine.tree.root() + "/" + name;
        mkdir(path.c_str(), 0755);
        return path;
    }

    // Starts `program` as `instance` with the stored parameters `params`
    // and waits until its daemon serves.
    void startServlet(const std::string& program, const std::string& instance, const Map& params = {}) {
        if (!params.empty()) ServletHarness::storeParams(engine.tree.config() + "/" + instance + ".cfg", params);
        engine.tree.touchLog(instance + ".log");
        Daemon::Env env = engine.env;
        env["TESTSERVLET_TRACE"] = engine.tree.root() + "/" + instance + ".trace";
        const std::string out = engine.tree.root() + "/" + instance + ".out";
        // A start again after a kill: the log holds the last run's lines.
        const size_t from = log(instance).size();
        pid_t launcher = Daemon::start("/usr/bin/unshare",
                                       {"--uts", "/bin/sh", "-c", "hostname \"$0\" && exec \"$1\" \"$2\"", host,
                                        Daemon::binPath(program), instance},
                                       env, engine.tree.work(), out);
        started.push_back(instance);
        ASSERT_EQ(Daemon::wait(launcher, 15000), 0) << Files::read(out);
        ASSERT_TRUE(waitFor([&] { return log(instance).find("Waiting for a request!", from) != std::string::npos; }));
    }

    void startSource(const std::string& dir, const std::string& model, const std::string& interval = "1") {
        startServlet("QVFile", "QVFile_0",
                     {{"Directory name", dir},
                      {"Source or Target S or T", "S"},
                      {"Execute model", model},
                      {"Polling interval", interval}});
    }

    void startTarget(const std::string& instance, const std::string& dir) {
        startServlet("QVFile", instance, {{"Directory name", dir}, {"Source or Target S or T", "T"}});
    }

    template <class Done>
    static bool waitFor(Done done, int timeoutMs = 20000) {
        return eventually(done, timeoutMs);
    }

    std::string log(const std::string& instance) const {
        return Files::read(engine.tree.logs() + "/" + instance + ".log");
    }
    std::string pollerLog() const { return Files::read(engine.tree.logs() + "/FileObj_0.poller.log"); }

    // Transaction ids (the counter before the "-") of the phase-0 files in
    // `dir`, with the "File Name" each one started with.
    std::map<int, std::string> startedWith(const std::string& dir) const {
        std::map<int, std::string> out;
        for (const std::string& name : Files::list(dir)) {
            if (name.size() < 6 || name.compare(name.size() - 6, 6, "-0.prs") != 0) continue;
            Map phase;
            PersistStream store(dir + "/" + name, std::ios::in);
            store >> phase;
            out[std::atoi(name.c_str())] = phase["File Name"];
        }
        return out;
    }

    // Pollers (QVFile processes that wrote a cycle to the poller log) alive now.
    size_t livePollers() const {
        std::set<pid_t> pids;
        const std::string mark = "Polling...";
        std::istringstream in(pollerLog());
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, mark.size(), mark) == 0)
                pids.insert(static_cast<pid_t>(std::stol(line.substr(mark.size()))));
        return std::count_if(pids.begin(), pids.end(), [](pid_t p) { return Daemon::alive(p); });
    }

    // The engine, TestServlet and a source of `src` whose model calls
    // TestServlet's "Slow" for `ms`; returns once the first call sleeps.
    void startInASlowTransaction(const std::string& src, int ms) {
        engine.addSpec("slow.trs", "Slow:\n{\n  run_method 127.0.0.2:QVFile_0.File.Get\n  testSleepMs = \"" +
                                       std::to_string(ms) +
                                       "\"\n  run_method 127.0.0.2:TestServlet_0.Account.Slow\n}\n");
        ASSERT_NO_FATAL_FAILURE(engine.start());
        ASSERT_NO_FATAL_FAILURE(startServlet("TestServlet", "TestServlet_0"));
        ASSERT_NO_FATAL_FAILURE(startSource(src, "Slow"));
        ASSERT_TRUE(waitFor([&] {
            return Files::read(engine.tree.root() + "/TestServlet_0.trace").find("Slow") != std::string::npos;
        }));
    }

    // How many completed transactions began with each file.
    std::map<std::string, int> completedPerFile() const {
        std::map<std::string, int> out;
        for (const auto& entry : startedWith(engine.tree.auditTrail())) ++out[entry.second];
        return out;
    }

    static size_t occurrences(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    Map servletRequest(int port, const Map& m, int timeoutMs = 30000) {
        RawClient c(port);
        c.send(m);
        return c.readMap(timeoutMs);
    }

    EngineProcess engine;
    std::vector<std::string> started;
};

TEST_F(FileConnectorWithEngine, CopiesEachRegularFileLastNameFirstAndRemovesIt) {
    engine.addSpec("copy.trs", R"(Copy:
{
  run_method 127.0.0.2:QVFile_0.File.Get
  run_method 127.0.0.2:QVFile_1.File.Set
}
)");
    const std::string src = directory("src"), dst = directory("dst");
    for (const char* name : {"a", "b", "c"}) Files::write(src + "/" + name, std::string("content of ") + name);
    ASSERT_EQ(mkdir((src + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink((src + "/a").c_str(), (src + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((src + "/fifo").c_str(), 0644), 0);
    ASSERT_NO_FATAL_FAILURE(engine.start());
    ASSERT_NO_FATAL_FAILURE(startTarget("QVFile_1", dst));
    ASSERT_NO_FATAL_FAILURE(startSource(src, "Copy", "30"));

    // The last transaction has ended once its phases are in the audit trail.
    ASSERT_TRUE(waitFor([&] {
        return startedWith(engine.tree.auditTrail()).size() == 3 && Files::list(engine.tree.inProgress()).empty();
    })) << pollerLog();
    EXPECT_TRUE(Files::regularFiles(src).empty());
    EXPECT_EQ(Files::list(dst), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(Files::read(dst + "/b"), "content of b");
    EXPECT_EQ(Files::list(src), (std::vector<std::string>{"fifo", "link", "sub"}));

    // One transaction per file in descending name order, each sent after the
    // previous one answered (its reply is dumped before the next request).
    std::map<int, std::string> order = startedWith(engine.tree.auditTrail());
    std::vector<std::string> names;
    for (const auto& entry : order) names.push_back(entry.second);
    EXPECT_EQ(names, (std::vector<std::string>{"c", "b", "a"}));
    const std::string plog = pollerLog();
    size_t c = plog.find("Generating event for file: c"), b = plog.find("Generating event for file: b"),
           a = plog.find("Generating event for file: a");
    ASSERT_TRUE(c != std::string::npos && b != std::string::npos && a != std::string::npos) << plog;
    EXPECT_NE(plog.substr(c, b - c).find("sysTransId"), std::string::npos);
    EXPECT_NE(plog.substr(b, a - b).find("sysTransId"), std::string::npos);
    EXPECT_TRUE(Files::list(engine.tree.failed()).empty());
    EXPECT_TRUE(Files::list(engine.tree.inProgress()).empty());
    EXPECT_EQ(Files::read(engine.tree.tid() + "/QVFile_0.tid"), "");
    EXPECT_EQ(Files::read(engine.tree.tid() + "/QVFile_0.files"), "");
    EXPECT_EQ(Files::read(engine.tree.tid() + "/QVFile_1.files"), "");

    // "Terminate" of the idle source: nothing failed, nothing left.
    pid_t source = Daemon::readPidFile(engine.tree.work() + "/QVFile_0.pid");
    Map bye = servletRequest(engine.port() + 2, {{"sysClientId", "t"}, {"sysRequest", "Terminate"}});
    EXPECT_EQ(bye["sysResultStatus"], "0");
    EXPECT_TRUE(Daemon::waitGone(source, 10000));
    EXPECT_TRUE(waitFor([&] { return livePollers() == 0; }, 5000));
    EXPECT_FALSE(Files::exists(engine.tree.work() + "/QVFile_0.pid"));
    EXPECT_THROW(RawClient{engine.port() + 2}, std::runtime_error);
    EXPECT_TRUE(Files::list(engine.tree.failed()).empty());
    EngineProcess::expectSemaphoreSets(5);  // the engine's three, the target's two
}

TEST_F(FileConnectorWithEngine, AFailingLaterCallRollsBackOnlyTheWrittenFile) {
    engine.addSpec("copy.trs", R"(Copy:
{
  run_method 127.0.0.2:QVFile_0.File.Get
  run_method 127.0.0.2:QVFile_1.File.Get
  run_method 127.0.0.2:QVFile_2.File.Set
  testFail = "Set"
  run_method 127.0.0.2:TestServlet_0.Account.Set
}
)");
    const std::string src = directory("src"), readOnly = directory("read"), written = directory("written");
    Files::write(src + "/f", "new");
    Files::write(readOnly + "/f", "old");
    ASSERT_NO_FATAL_FAILURE(engine.start());
    ASSERT_NO_FATAL_FAILURE(startTarget("QVFile_1", readOnly));
    ASSERT_NO_FATAL_FAILURE(startTarget("QVFile_2", written));
    ASSERT_NO_FATAL_FAILURE(startServlet("TestServlet", "TestServlet_0"));
    ASSERT_NO_FATAL_FAILURE(startSource(src, "Copy"));

    // Offered again after the first failure.
    ASSERT_TRUE(waitFor([&] { return startedWith(engine.tree.failed()).size() >= 2; })) << pollerLog();
    std::string setLog = log("QVFile_2");
    EXPECT_NE(setLog.find("Set File in file connector"), std::string::npos);
    EXPECT_NE(setLog.find("rollBackTransaction called"), std::string::npos);
    EXPECT_FALSE(Files::exists(written + "/f"));
    EXPECT_EQ(Files::read(readOnly + "/f"), "old");
    EXPECT_EQ(Files::read(src + "/f"), "new");
    for (const auto& entry : startedWith(engine.tree.failed())) EXPECT_EQ(entry.second, "f");
}

// A model that writes the file under another name: the commit removes the
// file the transaction began with, never the source file of the new name
// (a FIFO here, which the poller itself never offers).
TEST_F(FileConnectorWithEngine, ARenamingModelRemovesTheFileItBeganWith) {
    engine.addSpec("rename.trs", R"(Rename:
{
  run_method 127.0.0.2:QVFile_0.File.Get
  testNewName = "out.txt"
  run_method 127.0.0.2:TestServlet_0.Account.Rename
  run_method 127.0.0.2:QVFile_1.File.Set
}
)");
    const std::string src = directory("src"), dst = directory("dst");
    Files::write(src + "/in.txt", "payload");
    ASSERT_EQ(mkfifo((src + "/out.txt").c_str(), 0644), 0);
    ASSERT_NO_FATAL_FAILURE(engine.start());
    ASSERT_NO_FATAL_FAILURE(startTarget("QVFile_1", dst));
    ASSERT_NO_FATAL_FAILURE(startServlet("TestServlet", "TestServlet_0"));
    ASSERT_NO_FATAL_FAILURE(startSource(src, "Rename", "30"));

    ASSERT_TRUE(waitFor([&] {
        return startedWith(engine.tree.auditTrail()).size() == 1 && Files::list(engine.tree.inProgress()).empty();
    })) << pollerLog();
    EXPECT_EQ(Files::read(dst + "/out.txt"), "payload");
    EXPECT_EQ(Files::list(src), std::vector<std::string>{"out.txt"});
    EXPECT_TRUE(Files::list(engine.tree.failed()).empty());
}

const char* const copyModel = R"(Copy:
{
  run_method 127.0.0.2:QVFile_0.File.Get
  run_method 127.0.0.2:QVFile_1.File.Set
}
)";

enum class Killed { Daemon, Poller };

class FileConnectorKilled : public FileConnectorWithEngine, public ::testing::WithParamInterface<Killed> {};

// kill -9 in the middle of a stream of 200 files, of the source's daemon
// (then started again) or of its poller (started again by its daemon):
// every file arrives, each in one completed transaction, and one poller
// is left.
TEST_P(FileConnectorKilled, EveryFileOfTheStreamArrivesOnceWithOnePollerLeft) {
    engine.addSpec("copy.trs", copyModel);
    const std::string src = directory("src"), dst = directory("dst");
    const int count = 200;
    auto name = [](int i) {
        char text[16];
        std::snprintf(text, sizeof text, "f%03d", i);
        return std::string(text);
    };
    for (int i = 0; i < count; ++i) Files::write(src + "/" + name(i), "content of " + name(i));
    ASSERT_NO_FATAL_FAILURE(engine.start());
    ASSERT_NO_FATAL_FAILURE(startTarget("QVFile_1", dst));
    const std::set<int> others = IpcGuard::semaphoreSetIds();
    ASSERT_NO_FATAL_FAILURE(startSource(src, "Copy"));
    ASSERT_TRUE(waitFor([&] { return Files::regularFiles(dst).size() >= 40; }, 60000)) << pollerLog();

    if (GetParam() == Killed::Daemon) {
        pid_t daemon = Daemon::readPidFile(engine.tree.work() + "/QVFile_0.pid");
        ASSERT_GT(daemon, 0);
        ASSERT_EQ(kill(daemon, SIGKILL), 0);
        ASSERT_TRUE(Daemon::waitGone(daemon, 10000));
        // Its poller ends by itself: nobody would commit what it offers.
        EXPECT_TRUE(waitFor([&] { return livePollers() == 0; }, 10000)) << pollerLog();
        // A kill leaves the daemon's semaphore sets behind.
        IpcGuard::removeSemaphoreSetsBut(others);
        ASSERT_NO_FATAL_FAILURE(startServlet("QVFile", "QVFile_0"));
    } else {
        ASSERT_TRUE(waitFor([&] { return livePollers() == 1; }));
        pid_t poller = 0;
        for (const ProcEntry& p : ProcTable::snapshot())
            if (p.alive() && pollerLog().find("Polling..." + std::to_string(p.pid)) != std::string::npos)
                poller = p.pid;
        ASSERT_GT(poller, 0);
        ASSERT_EQ(kill(poller, SIGKILL), 0);
        ASSERT_TRUE(Daemon::waitGone(poller, 10000));
        EXPECT_TRUE(waitFor([&] { return log("QVFile_0").find("poller ended unexpectedly") != std::string::npos; }))
            << log("QVFile_0");
    }

    ASSERT_TRUE(waitFor(
        [&] { return Files::regularFiles(src).empty() && Files::list(engine.tree.inProgress()).empty(); }, 120000))
        << Files::regularFiles(src).size() << " files left\n"
        << pollerLog();
    EXPECT_EQ(Files::regularFiles(dst).size(), static_cast<size_t>(count));
    // The engine counts a bracket call whose connection closes without an
    // answer as done: a commit that the kill of the daemon cut off leaves
    // its file in the source, to be sent again. Only that one file may
    // complete twice.
    const std::map<std::string, int> completed = completedPerFile();
    int repeated = 0;
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(Files::read(dst + "/" + name(i)), "content of " + name(i));
        auto found = completed.find(name(i));
        EXPECT_GE(found == completed.end() ? 0 : found->second, 1) << name(i);
        if (found != completed.end() && found->second > 1) ++repeated;
    }
    EXPECT_LE(repeated, GetParam() == Killed::Daemon ? 1 : 0);
    EXPECT_TRUE(waitFor([&] { return livePollers() == 1; }, 10000)) << livePollers() << " pollers";
}

INSTANTIATE_TEST_SUITE_P(DaemonOrPoller, FileConnectorKilled, ::testing::Values(Killed::Daemon, Killed::Poller),
                         [](const ::testing::TestParamInfo<Killed>& info) {
                             return info.param == Killed::Daemon ? std::string("Daemon") : std::string("Poller");
                         });

enum class Target { Lives, KilledBeforeItsRollBack };

class FileConnectorRolledBack : public FileConnectorWithEngine, public ::testing::WithParamInterface<Target> {};

// T2 delivers "same"; T1 writes "same" and then fails at a later call: the
// engine's roll-back gives "same" back T2's bytes. The same when the target
// is killed between T1's write and its roll-back and started again: T1 is
// held in TestServlet's "Slow" until the new target is up.
TEST_P(FileConnectorRolledBack, AFailedTransactionGivesBackTheFileAnotherOneDelivered) {
    engine.addSpec("deliver.trs", R"(Deliver:
{
  run_method 127.0.0.2:QVFile_1.File.Set
  run_method 127.0.0.2:TestServlet_0.Account.Slow
  run_method 127.0.0.2:TestServlet_0.Account.Set
}
)");
    const std::string dst = directory("dst");
    ASSERT_NO_FATAL_FAILURE(engine.start());
    ASSERT_NO_FATAL_FAILURE(startServlet("TestServlet", "TestServlet_0"));
    const std::set<int> before = IpcGuard::semaphoreSetIds();
    ASSERT_NO_FATAL_FAILURE(startTarget("QVFile_1", dst));
    auto deliver = [](const std::string& data) {
        return Map{{"sysClientId", "t"},  {"sysReply", "True"}, {"sysTransName", "Deliver"},
                   {"File Name", "same"}, {"Data", data},       {"Data Size", std::to_string(data.size())}};
    };

    Map t2 = engine.call(deliver("delivered by T2"));
    ASSERT_NE(t2["sysResultStatus"], "-1") << t2["sysResultString"];
    ASSERT_EQ(Files::read(dst + "/same"), "delivered by T2");

    Map t1 = deliver("written by T1");
    t1["testFail"] = "Set";
    if (GetParam() == Target::Lives) {
        Map failed = engine.call(t1);
        EXPECT_EQ(failed["sysResultStatus"], "-1");
    } else {
        const std::string release = engine.tree.root() + "/release";
        t1["testReleaseFile"] = release;
        const std::string trace = engine.tree.root() + "/TestServlet_0.trace";
        const size_t slow = occurrences(Files::read(trace), "Slow");
        RawClient client(engine.port());
        ASSERT_TRUE(client.send(t1));
        ASSERT_TRUE(waitFor([&] { return occurrences(Files::read(trace), "Slow") > slow; }));
        ASSERT_EQ(Files::read(dst + "/same"), "written by T1");
        pid_t target = Daemon::readPidFile(engine.tree.work() + "/QVFile_1.pid");
        ASSERT_GT(target, 0);
        ASSERT_EQ(kill(target, SIGKILL), 0);
        ASSERT_TRUE(Daemon::waitGone(target, 10000));
        // A kill leaves the daemon's semaphore sets behind.
        IpcGuard::removeSemaphoreSetsBut(before);
        ASSERT_NO_FATAL_FAILURE(startServlet("QVFile", "QVFile_1"));
        Files::write(release, "");
        EXPECT_EQ(client.readMap(30000)["sysResultStatus"], "-1");
    }
    EXPECT_EQ(Files::read(dst + "/same"), "delivered by T2");
    EXPECT_EQ(Files::list(dst), std::vector<std::string>{"same"});
}

INSTANTIATE_TEST_SUITE_P(Target, FileConnectorRolledBack,
                         ::testing::Values(Target::Lives, Target::KilledBeforeItsRollBack),
                         [](const ::testing::TestParamInfo<Target>& info) {
                             return info.param == Target::Lives ? std::string("Lives")
                                                                : std::string("KilledBeforeItsRollBack");
                         });

enum class Restart { Killed, TerminatedPastTheSettle };

class FileConnectorTargetRestarted : public FileConnectorWithEngine, public ::testing::WithParamInterface<Restart> {};

// A source file copied over "out" in a target; the transaction is held at
// a later call while the target is restarted: killed, or told "Terminate"
// and started again once its settle gave up on the open transaction. The
// late commit delivers the new content, once, and the source file is
// consumed: the content is never lost on both sides.
TEST_P(FileConnectorTargetRestarted, TheLateCommitDeliversTheNewContentOnce) {
    engine.addSpec("copy.trs", R"(Copy:
{
  run_method 127.0.0.2:QVFile_0.File.Get
  run_method 127.0.0.2:QVFile_1.File.Set
  testSleepMs = "20000"
  run_method 127.0.0.2:TestServlet_0.Account.Slow
}
)");
    const std::string src = directory("src"), dst = directory("dst");
    Files::write(dst + "/out", "old");
    ASSERT_NO_FATAL_FAILURE(engine.start());
    // Registered in this order, the target serves on the third port.
    ASSERT_NO_FATAL_FAILURE(startServlet("TestServlet", "TestServlet_0"));
    ASSERT_NO_FATAL_FAILURE(startSource(src, "Copy"));
    const std::set<int> before = IpcGuard::semaphoreSetIds();
    ASSERT_NO_FATAL_FAILURE(startTarget("QVFile_1", dst));
    Files::write(src + "/out", "new");

    // The call after the write is held for as long as the restart takes.
    const std::string trace = engine.tree.root() + "/TestServlet_0.trace";
    ASSERT_TRUE(waitFor([&] { return Files::read(trace).find("Slow ") != std::string::npos; })) << pollerLog();
    const std::string traced = Files::read(trace);
    const pid_t held = static_cast<pid_t>(std::atol(traced.c_str() + traced.find("Slow ") + 5));
    ASSERT_GT(held, 0);
    ASSERT_EQ(kill(held, SIGSTOP), 0);
    struct Release {
        pid_t pid;
        ~Release() {
            if (Daemon::alive(pid)) kill(pid, SIGCONT);
        }
    } release{held};
    ASSERT_EQ(Files::read(dst + "/out"), "new");

    const pid_t target = Daemon::readPidFile(engine.tree.work() + "/QVFile_1.pid");
    ASSERT_GT(target, 0);
    if (GetParam() == Restart::Killed) {
        ASSERT_EQ(kill(target, SIGKILL), 0);
        ASSERT_TRUE(Daemon::waitGone(target, 10000));
        // A kill leaves the daemon's semaphore sets behind.
        IpcGuard::removeSemaphoreSetsBut(before);
    } else {
        Map bye = servletRequest(engine.port() + 3, {{"sysClientId", "t"}, {"sysRequest", "Terminate"}});
        ASSERT_EQ(bye["sysResultStatus"], "0");
        ASSERT_TRUE(Daemon::waitGone(target, 30000)) << log("QVFile_1");
        EXPECT_NE(log("QVFile_1").find("Stopping with transactions still open"), std::string::npos);
    }
    ASSERT_NO_FATAL_FAILURE(startServlet("QVFile", "QVFile_1"));
    EXPECT_EQ(Files::read(dst + "/out"), "new");
    ASSERT_EQ(kill(held, SIGCONT), 0);

    ASSERT_TRUE(
        waitFor([&] { return !Files::exists(src + "/out") && Files::list(engine.tree.inProgress()).empty(); }, 60000))
        << pollerLog();
    EXPECT_EQ(Files::read(dst + "/out"), "new");
    EXPECT_EQ(Files::list(dst), std::vector<std::string>{"out"});
    EXPECT_EQ(completedPerFile(), (std::map<std::string, int>{{"out", 1}}));
    EXPECT_TRUE(Files::list(engine.tree.failed()).empty());
    EXPECT_EQ(Files::read(engine.tree.tid() + "/QVFile_1.files"), "");
}

INSTANTIATE_TEST_SUITE_P(Target, FileConnectorTargetRestarted,
                         ::testing::Values(Restart::Killed, Restart::TerminatedPastTheSettle),
                         [](const ::testing::TestParamInfo<Restart>& info) {
                             return info.param == Restart::Killed ? std::string("Killed")
                                                                  : std::string("TerminatedPastTheSettle");
                         });

// While the engine refuses the files (the model suspended), the source
// backs off: each refused cycle ends at its first file and doubles the
// pause, so a few failed records come in a window where five files at
// every one-second cycle would make dozens. Once the model is active
// again, every file goes.
TEST_F(FileConnectorWithEngine, ASuspendedModelBacksTheSourceOffAndItsFilesGoOnceItIsActive) {
    engine.addSpec("copy.trs", copyModel);
    const std::string src = directory("src"), dst = directory("dst");
    ASSERT_NO_FATAL_FAILURE(engine.start());
    ASSERT_NO_FATAL_FAILURE(startTarget("QVFile_1", dst));
    ASSERT_NO_FATAL_FAILURE(startSource(src, "Copy", "1"));
    // Suspended after the registrations, which decide a model's state anew.
    Map suspended = engine.call(
        {{"sysClientId", "t"}, {"sysRequest", "Suspend Model"}, {"sysModelName", "Copy"}, {"sysReply", "True"}});
    ASSERT_EQ(engine.modelState("Copy"), "Suspended") << suspended["sysResultString"];
    for (const char* name : {"a", "b", "c", "d", "e"}) Files::write(src + "/" + name, name);

    auto failed = [&] { return startedWith(engine.tree.failed()).size(); };
    ASSERT_TRUE(waitFor([&] { return failed() >= 1; })) << pollerLog();
    // Pauses of 2, 4 and 8 seconds: about four cycles in 15 seconds, where
    // five files every second would make 75 records.
    EXPECT_FALSE(holdsWithin([&] { return failed() > 6; }, 15000)) << failed() << " failed records";
    EXPECT_NE(pollerLog().find("FileObj::Poller() - Model: Copy is suspended"), std::string::npos);

    engine.call(
        {{"sysClientId", "t"}, {"sysRequest", "Activate Model"}, {"sysModelName", "Copy"}, {"sysReply", "True"}});
    ASSERT_EQ(engine.modelState("Copy"), "Active");
    EXPECT_TRUE(
        waitFor([&] { return Files::regularFiles(src).empty() && Files::regularFiles(dst).size() == 5; }, 90000))
        << pollerLog();
}

// With the persistence tree full the engine keeps no record of a file's
// request and answers without a transaction id: the source keeps its files
// and backs off (each refused cycle ends at its first file, the last
// name), as for a halted engine. Once there is room, every file goes once.
TEST_F(FileConnectorWithEngine, FilesOfferedWhileThePersistenceTreeIsFullGoOnceThereIsRoom) {
    if (!SmallTmpfs::unavailable().empty()) GTEST_SKIP() << SmallTmpfs::unavailable();
    SmallTmpfs disk(engine.tree.persist(), {"InProgress", "Failed", "AuditTrail"});
    engine.addSpec("copy.trs", copyModel);
    const std::string src = directory("src"), dst = directory("dst");
    const std::vector<std::string> names = {"a", "b", "c", "d", "e"};
    for (const std::string& name : names) Files::write(src + "/" + name, "content of " + name);
    ASSERT_NO_FATAL_FAILURE(engine.start());
    ASSERT_NO_FATAL_FAILURE(startTarget("QVFile_1", dst));
    disk.fill();
    ASSERT_NO_FATAL_FAILURE(startSource(src, "Copy", "1"));

    ASSERT_TRUE(
        waitFor([&] { return occurrences(pollerLog(), "FileObj::Poller() - The phase 0 of transaction") >= 2; }, 20000))
        << pollerLog();
    EXPECT_EQ(pollerLog().find("Generating event for file: d"), std::string::npos) << pollerLog();
    EXPECT_EQ(Files::regularFiles(src), names);
    disk.makeRoom();

    ASSERT_TRUE(waitFor(
        [&] { return Files::regularFiles(src).empty() && Files::regularFiles(dst).size() == names.size(); }, 60000))
        << pollerLog();
    ASSERT_TRUE(waitFor([&] { return Files::list(engine.tree.inProgress()).empty(); }, 10000));
    std::map<std::string, int> once;
    for (const std::string& name : names) {
        once[name] = 1;
        EXPECT_EQ(Files::read(dst + "/" + name), "content of " + name);
    }
    EXPECT_EQ(completedPerFile(), once);
}

// A servlet that refuses to begin a transaction (a source that is
// terminating while its poller's transaction runs) gives its reason, and
// the engine's answer and its Failed record carry it after the engine's
// own words.
TEST_F(FileConnectorWithEngine, ARefusedBeginReachesTheClientWithTheServletsReason) {
    const std::string src = directory("src");
    Files::write(src + "/f", "x");
    ASSERT_NO_FATAL_FAILURE(startInASlowTransaction(src, 8000));
    const pid_t source = Daemon::readPidFile(engine.tree.work() + "/QVFile_0.pid");
    Map bye = servletRequest(engine.port() + 2, {{"sysClientId", "t"}, {"sysRequest", "Terminate"}});
    ASSERT_EQ(bye["sysResultStatus"], "0");

    // The source's own model, as the poller sends it.
    Map reply = engine.call({{"sysClientId", "t"}, {"sysTransName", "Slow"}, {"File Name", "f"}, {"sysReply", "True"}});
    const std::string expected =
        "runStatement() - BeginTransaction call on servlet QVFile_0 on host 127.0.0.2 failed.\n"
        "ERR: ServletRunnerProc::processMsg() - servlet is terminating, no transaction can begin";
    EXPECT_EQ(reply["sysResultStatus"], "-1");
    EXPECT_EQ(reply["sysResultString"], expected);
    ASSERT_FALSE(reply["sysTransId"].empty());

    Map listed = engine.ask("List Failed Trans");
    std::string recorded;
    for (int i = 0; listed.count("FailedTrans" + std::to_string(i)); ++i)
        if (listed["FailedTrans" + std::to_string(i)] == reply["sysTransId"])
            recorded = listed["ResultString" + std::to_string(i)];
    EXPECT_EQ(recorded, expected);

    // The poller's transaction is served to its end before the source goes.
    EXPECT_TRUE(Daemon::waitGone(source, 20000)) << log("QVFile_0");
    EXPECT_TRUE(waitFor([&] { return engine.children().empty(); }, 10000));
}

// A file whose transaction keeps failing (the model's target servlet is
// gone) waits longer after each failure: pauses of 1, 2, 4, 8 and 16
// seconds give each file at most five failed records in 20 seconds, where
// one every one-second cycle would give about twenty. A file that changes
// is offered again at once.
TEST_F(FileConnectorWithEngine, AFileThatKeepsFailingIsOfferedLessAndLessOften) {
    engine.addSpec("copy.trs", copyModel);
    const std::string src = directory("src"), dst = directory("dst");
    ASSERT_NO_FATAL_FAILURE(engine.start());
    ASSERT_NO_FATAL_FAILURE(startTarget("QVFile_1", dst));
    pid_t target = Daemon::readPidFile(engine.tree.work() + "/QVFile_1.pid");
    ASSERT_GT(target, 0);
    ASSERT_EQ(kill(target, SIGTERM), 0);
    ASSERT_TRUE(Daemon::waitGone(target, 10000));
    const std::vector<std::string> names = {"a", "b", "c", "d", "e"};
    for (const std::string& name : names) Files::write(src + "/" + name, name);
    ASSERT_NO_FATAL_FAILURE(startSource(src, "Copy", "1"));

    auto failedRecords = [&] { return startedWith(engine.tree.failed()).size(); };
    ASSERT_TRUE(waitFor([&] { return failedRecords() >= 1; })) << pollerLog();
    EXPECT_FALSE(holdsWithin([&] { return failedRecords() > 5 * names.size(); }, 20000))
        << failedRecords() << " failed records";
    std::map<std::string, int> perFile;
    for (const auto& entry : startedWith(engine.tree.failed())) ++perFile[entry.second];
    for (const std::string& name : names) EXPECT_GE(perFile[name], 2) << name;

    // Its pause starts afresh.
    const size_t from = pollerLog().size();
    Files::write(src + "/c", "changed");
    EXPECT_TRUE(waitFor(
        [&] {
            return pollerLog().find("FileObj::Poller() - c failed; offered again in 1 s", from) != std::string::npos;
        },
        15000))
        << pollerLog().substr(from);
    EXPECT_TRUE(Files::regularFiles(dst).empty());
}

// A file larger than a message can carry is skipped with one line, for as
// long as it stays so; the others go, and it goes once it has changed.
TEST_F(FileConnectorWithEngine, AFileTooLargeForAMessageIsSkippedUntilItChanges) {
    engine.addSpec("copy.trs", copyModel);
    engine.env["QV_MAX_MESSAGE_BYTES"] = "200000";
    const std::string src = directory("src"), dst = directory("dst");
    Files::write(src + "/big", std::string(300000, 'x'));
    Files::write(src + "/small", "small");
    ASSERT_NO_FATAL_FAILURE(engine.start());
    ASSERT_NO_FATAL_FAILURE(startTarget("QVFile_1", dst));
    ASSERT_NO_FATAL_FAILURE(startSource(src, "Copy", "1"));

    ASSERT_TRUE(waitFor([&] { return Files::exists(dst + "/small") && !Files::exists(src + "/small"); }))
        << pollerLog();
    const size_t cycles = occurrences(pollerLog(), "Polling...");
    ASSERT_TRUE(waitFor([&] { return occurrences(pollerLog(), "Polling...") >= cycles + 3; })) << pollerLog();
    EXPECT_EQ(occurrences(pollerLog(), "FileObj::Poller() - skipping big: 300000 bytes"), 1u) << pollerLog();
    EXPECT_EQ(pollerLog().find("Generating event for file: big"), std::string::npos);
    EXPECT_TRUE(Files::list(engine.tree.failed()).empty());

    Files::write(src + "/big", "now small");
    EXPECT_TRUE(waitFor([&] { return Files::exists(dst + "/big") && !Files::exists(src + "/big"); })) << pollerLog();
    EXPECT_EQ(Files::read(dst + "/big"), "now small");
}

// The poller waits for a transaction that waits on a slow servlet; "Set
// Param" restarts the poller, which cannot stop before the transaction
// ends: the daemon answers within its bound and never runs two pollers.
TEST_F(FileConnectorWithEngine, SetParamDuringASlowTransactionAnswersWithinTheBound) {
    const std::string src = directory("src");
    Files::write(src + "/f", "x");
    ASSERT_NO_FATAL_FAILURE(startInASlowTransaction(src, 16000));

    auto began = Clock::now();
    Map reply = servletRequest(engine.port() + 2, {{"sysClientId", "console"},
                                                   {"sysRequest", "Set Param"},
                                                   {"sysParamName", "Polling interval"},
                                                   {"sysParamValue", "2"}});
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(14));
    EXPECT_EQ(reply["sysResultString"], "ERR: sysRequest() - Poller already running");
    EXPECT_EQ(livePollers(), 1u);

    // The transaction then ends normally: the file is consumed and the
    // poller, told to stop, ends with it.
    ASSERT_TRUE(waitFor([&] { return !Files::exists(src + "/f"); }, 20000));
    EXPECT_TRUE(waitFor([&] { return livePollers() == 0; }, 10000));
    EXPECT_TRUE(Files::list(engine.tree.failed()).empty());

    // "Run" starts one poller again.
    Map run =
        servletRequest(engine.port() + 2, {{"sysClientId", "c"}, {"sysRequest", "Set Run State"}, {"sysState", "Run"}});
    EXPECT_EQ(run["sysResultStatus"], "0");
    EXPECT_TRUE(waitFor([&] { return livePollers() == 1; }, 10000));
}

// "Terminate" while the poller waits for a transaction and files remain:
// the answer comes within the bound, no file left becomes a failed
// transaction, and nothing of the instance stays behind.
TEST_F(FileConnectorWithEngine, TerminateDuringATransactionFailsNothing) {
    const std::string src = directory("src");
    for (const char* name : {"a", "b", "c", "d"}) Files::write(src + "/" + name, name);
    ASSERT_NO_FATAL_FAILURE(startInASlowTransaction(src, 1500));

    pid_t source = Daemon::readPidFile(engine.tree.work() + "/QVFile_0.pid");
    auto began = Clock::now();
    Map bye = servletRequest(engine.port() + 2, {{"sysClientId", "t"}, {"sysRequest", "Terminate"}});
    EXPECT_EQ(bye["sysResultStatus"], "0");
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(14));
    EXPECT_TRUE(Daemon::waitGone(source, 10000));
    EXPECT_TRUE(waitFor([&] { return livePollers() == 0; }, 10000)) << pollerLog();
    EXPECT_FALSE(Files::exists(engine.tree.work() + "/QVFile_0.pid"));
    EXPECT_THROW(RawClient{engine.port() + 2}, std::runtime_error);

    const std::string plog = pollerLog();
    EXPECT_NE(plog.find("Generating event for file: d"), std::string::npos);
    EXPECT_EQ(plog.find("Generating event for file: c"), std::string::npos) << plog;
    EXPECT_TRUE(waitFor([&] { return Files::list(engine.tree.inProgress()).empty(); }, 10000));
    EXPECT_TRUE(Files::list(engine.tree.failed()).empty());
    // The transaction in flight was served to its end: its file is gone,
    // and no file is both completed and still in the source.
    EXPECT_EQ(completedPerFile(), (std::map<std::string, int>{{"d", 1}}));
    for (const auto& entry : completedPerFile()) EXPECT_FALSE(Files::exists(src + "/" + entry.first)) << entry.first;
    EXPECT_EQ(Files::read(engine.tree.tid() + "/QVFile_0.tid"), "");
    EngineProcess::expectSemaphoreSets(5);  // the engine's three, TestServlet's two
}

}  // namespace
