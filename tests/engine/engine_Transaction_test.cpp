// The road of one transaction end to end: the real engine, real servlets
// built on the framework (TestServlet, QVFieldModifier), a raw client.
//
// Two servlet hosts on one machine: each servlet runs in a UTS namespace of
// its own whose host name is a loopback address (127.0.0.2, 127.0.0.3), so
// it registers under that host and the engine reaches it there. Hosts named
// in the specifications both start their port runs at the engine port + 2,
// and an instance serves one model only; the model APad takes the first two
// ports of host B (its instances never run, so it stays suspended), so that
// the servlets a test runs together never share a port.
#include <sys/sem.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <future>
#include <set>

#include "EngineProcess.h"
#include "ProcStat.h"
#include "Eventually.h"
#include "FakePeer.h"

namespace {

using Map = std::map<std::string, std::string>;

const char* const hostA = "127.0.0.2";
const char* const hostB = "127.0.0.3";

const char* const specText = R"(APad:
{
  run_method 127.0.0.3:Pad_0.x.y
  run_method 127.0.0.3:Pad_1.x.y
}
Both:
{
  run_method 127.0.0.2:TestServlet_0.Account.Get
  run_method 127.0.0.3:TestServlet_1.Account.Set
}
Catch:
{
  try
  {
    run_method 127.0.0.2:TestServlet_2.Account.Throw
    skipped = "1"
  }
  catch
  {
    caught = "1"
  }
  sysResultStatus = "0"
  try
  {
    run_method 127.0.0.2:TestServlet_2.Account.Exit
  }
  catch
  {
    exited = "1"
  }
  sysResultStatus = "0"
}
Fetch:
{
  b = 127.0.0.2:TestServlet_3.Account.balance
  if 127.0.0.2:TestServlet_3.Account.owner == "tester"
  {
    o = 127.0.0.2:TestServlet_3.Account.owner
  }
}
Plain:
{
  a = "1"
}
Split:
{
  sysSplitField = "Name"
  sysSplitConfig = "5,5,hard"
  run_method 127.0.0.2:QVFieldModifier_0.Splitter.Get
}
)";

class Transaction : public ::testing::Test {
protected:
    void SetUp() override {
        if (!EngineProcess::servletHostsWork()) GTEST_SKIP() << "needs unshare --uts (root) for servlet hosts";
        engine.addSpec("models.trs", specText);
    }

    // The console parameter store, written before the engine starts.
    void consoleParams(const Map& params) {
        std::string bytes;
        for (const auto& kv : params) bytes += kv.first + '\0' + kv.second + '\0';
        Files::write(engine.tree.work() + "/ConsoleParameters", bytes);
    }

    std::string tracePath(const std::string& instance) const { return engine.tree.root() + "/" + instance + ".trace"; }

    std::vector<std::string> trace(const std::string& instance) const {
        std::vector<std::string> lines;
        std::istringstream in(Files::read(tracePath(instance)));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Starts `program` as `instance` on `host` and waits until it serves.
    void startServlet(const std::string& program, const std::string& instance, const std::string& host) {
        engine.startServlet(program, instance, host, {{"TESTSERVLET_TRACE", tracePath(instance)}});
    }

    Map transaction(const std::string& model, Map extra = {}) {
        Map request = {{"sysClientId", "test"}, {"sysTransName", model}, {"sysReply", "True"}};
        for (const auto& kv : extra) request[kv.first] = kv.second;
        return engine.call(request);
    }

    Map engineState() {
        return engine.call({{"sysClientId", "test"}, {"sysRequest", "Get Engine State"}, {"sysReply", "True"}});
    }

    std::vector<std::string> files(const std::string& dir) const { return Files::list(dir); }

    EngineProcess engine;
};

TEST_F(Transaction, BeginCallCommitInOrderOnTwoHosts) {
    ASSERT_NO_FATAL_FAILURE(engine.start());
    ASSERT_NO_FATAL_FAILURE(startServlet("TestServlet", "TestServlet_0", hostA));
    ASSERT_NO_FATAL_FAILURE(startServlet("TestServlet", "TestServlet_1", hostB));
    Map reply = transaction("Both");
    ASSERT_EQ(reply["sysResultStatus"], "0") << reply["sysResultString"];
    const std::string bracket = reply["sysTransaction"];
    ASSERT_FALSE(bracket.empty());
    EXPECT_EQ(trace("TestServlet_0"),
              (std::vector<std::string>{"init", "BeginTransaction " + bracket, "CommitTransaction " + bracket}));
    EXPECT_EQ(trace("TestServlet_1"), (std::vector<std::string>{"init", "BeginTransaction " + bracket, "Set Account",
                                                                "CommitTransaction " + bracket}));
    EXPECT_EQ(Files::read(engine.tree.tid() + "/TestServlet_0.tid"), "");
    EXPECT_EQ(Files::read(engine.tree.tid() + "/TestServlet_1.tid"), "");
    // Audit trail on by default: phase 0 and one phase before each call.
    const std::string id = reply["sysTransId"];
    EXPECT_EQ(files(engine.tree.auditTrail()), (std::vector<std::string>{id + "-0.prs", id + "-1.prs", id + "-2.prs"}));
    EXPECT_TRUE(files(engine.tree.inProgress()).empty());
}

TEST_F(Transaction, FailedSetRollsBackBothHosts) {
    ASSERT_NO_FATAL_FAILURE(engine.start());
    ASSERT_NO_FATAL_FAILURE(startServlet("TestServlet", "TestServlet_0", hostA));
    ASSERT_NO_FATAL_FAILURE(startServlet("TestServlet", "TestServlet_1", hostB));
    Map reply = transaction("Both", {{"testFail", "Set"}});
    EXPECT_EQ(reply["sysResultStatus"], "-1");
    EXPECT_EQ(reply["sysResultString"],
              "runStatement() - ERR: ServletRunnerProc::processMsg() - Account::Set() - asked to fail");
    const std::string id = reply["sysTransId"];
    const std::string bracket = reply["sysTransaction"];
    EXPECT_EQ(trace("TestServlet_0"),
              (std::vector<std::string>{"init", "BeginTransaction " + bracket, "RollBackTransaction " + bracket}));
    EXPECT_EQ(trace("TestServlet_1"), (std::vector<std::string>{"init", "BeginTransaction " + bracket, "Set Account",
                                                                "RollBackTransaction " + bracket}));
    EXPECT_EQ(files(engine.tree.failed()),
              (std::vector<std::string>{id + "-0.prs", id + "-1.prs", id + "-2.prs", id + "-3.prs"}));
}

TEST_F(Transaction, TryCatchOnAThrowAndOnADeadRequestChild) {
    ASSERT_NO_FATAL_FAILURE(engine.start());
    ASSERT_NO_FATAL_FAILURE(startServlet("TestServlet", "TestServlet_2", hostA));
    Map reply = transaction("Catch");
    EXPECT_EQ(reply["sysResultStatus"], "0") << reply["sysResultString"];
    EXPECT_EQ(reply["caught"], "1");
    EXPECT_EQ(reply["exited"], "1");
    EXPECT_EQ(reply.count("skipped"), 0u);
    std::vector<std::string> lines = trace("TestServlet_2");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2].rfind("Exit ", 0), 0u);
    EXPECT_EQ(lines[3], "CommitTransaction " + reply["sysTransaction"]);
}

TEST_F(Transaction, FieldFetchedOnceThenReadFromTheMap) {
    ASSERT_NO_FATAL_FAILURE(engine.start());
    ASSERT_NO_FATAL_FAILURE(startServlet("TestServlet", "TestServlet_3", hostA));
    Map reply = transaction("Fetch");
    ASSERT_EQ(reply["sysResultStatus"], "0") << reply["sysResultString"];
    EXPECT_EQ(reply["b"], "100");
    EXPECT_EQ(reply["o"], "tester");
    EXPECT_EQ(reply["127.0.0.2:TestServlet_3.Account.owner"], "tester");
    // A forwarded request reaches the servlet through the engine; the count
    // includes the one fetch and this request.
    Map config = engine.call({{"sysClientId", "console"},
                              {"sysRequest", "Get Config Values"},
                              {"sysReply", "True"},
                              {"sysServletName", "TestServlet_3"},
                              {"sysServletHostName", hostA}});
    EXPECT_EQ(config["Requests Received"], "2");
    EXPECT_EQ(config["sysConfigParamName0"], "Mode");
    EXPECT_EQ(config["sysRunStatus"], "Running");
}

TEST_F(Transaction, FieldModifierSplitsThroughTheEngine) {
    ASSERT_NO_FATAL_FAILURE(engine.start());
    ASSERT_NO_FATAL_FAILURE(startServlet("QVFieldModifier", "QVFieldModifier_0", hostA));
    Map reply = transaction("Split", {{"Name", "HelloWorld!"}});
    ASSERT_EQ(reply["sysResultStatus"], "0") << reply["sysResultString"];
    EXPECT_EQ(reply["Name_Split0"], "Hello");
    EXPECT_EQ(reply["Name_Split1"], "World");
}

TEST_F(Transaction, AuditTrailOffLeavesNoFile) {
    consoleParams({{"auditTrail", "false"}});
    ASSERT_NO_FATAL_FAILURE(engine.start());
    Map reply = transaction("Plain");
    ASSERT_EQ(reply["sysResultStatus"], "0");
    for (const std::string& dir : {engine.tree.inProgress(), engine.tree.auditTrail(), engine.tree.failed()})
        EXPECT_TRUE(files(dir).empty()) << dir;
}

TEST_F(Transaction, MissingOrSuspendedModelEndsInFailed) {
    ASSERT_NO_FATAL_FAILURE(engine.start());
    // A registration makes the engine suspend the models whose servlets are
    // not all live: APad's never are.
    ASSERT_NO_FATAL_FAILURE(startServlet("TestServlet", "TestServlet_3", hostA));
    Map missing = transaction("Nope");
    EXPECT_EQ(missing["sysResultString"], "No spec for transaction: Nope");
    Map suspended = transaction("APad");
    EXPECT_EQ(suspended["sysResultString"], "Model: APad is suspended");
    std::vector<std::string> failed = files(engine.tree.failed());
    for (const Map* r : {&missing, &suspended}) {
        const std::string id = r->at("sysTransId");
        EXPECT_TRUE(std::count(failed.begin(), failed.end(), id + "-0.prs"));
        EXPECT_TRUE(std::count(failed.begin(), failed.end(), id + "-1.prs"));
    }
    EXPECT_EQ(engineState()["sysTransFailed"], "2");
}

TEST_F(Transaction, FailureLimitHaltsTheEngineAndRunResumesIt) {
    consoleParams({{"haltOnfailure", "true"}, {"numbOfFailures", "2"}});
    ASSERT_NO_FATAL_FAILURE(engine.start());
    transaction("Nope");
    EXPECT_EQ(engineState()["sysEngineState"], "Run");
    transaction("Nope");
    EXPECT_EQ(engineState()["sysEngineState"], "Halted");
    EXPECT_EQ(transaction("Plain")["sysResultString"], "Engine is halted");
    // Service requests are still served while halted.
    EXPECT_EQ(engine.call({{"sysClientId", "t"}, {"sysRequest", "List Models"}, {"sysReply", "True"}})["sysModelName0"],
              "APad");

    Map run = engine.call({{"sysClientId", "console"}, {"sysRequest", "Set Engine State"}, {"sysEngineState", "Run"}});
    EXPECT_EQ(run["sysResultStatus"], "0");
    EXPECT_EQ(transaction("Plain")["sysResultStatus"], "0");
}

TEST_F(Transaction, FailureMailReachesTheMailCommand) {
    consoleParams({{"emailOnFailure", "true"}, {"emailAddress", "ops@example.com"}});
    ASSERT_NO_FATAL_FAILURE(engine.start());
    transaction("Nope");
    ASSERT_TRUE(EngineProcess::waitForText(engine.tree.mailLog(), "There are failed transactions"));
    std::string mail = Files::read(engine.tree.mailLog());
    EXPECT_NE(mail.find("ops@example.com"), std::string::npos) << mail;
    EXPECT_NE(mail.find("Quorvel transaction alert"), std::string::npos) << mail;
}

TEST_F(Transaction, DeadServletIsMarkedUnavailableAndItsModelSuspended) {
    ASSERT_NO_FATAL_FAILURE(engine.start());
    ASSERT_NO_FATAL_FAILURE(startServlet("TestServlet", "TestServlet_0", hostA));
    ASSERT_NO_FATAL_FAILURE(startServlet("TestServlet", "TestServlet_1", hostB));
    const std::string pidFile = engine.tree.work() + "/TestServlet_1.pid";
    ASSERT_TRUE(Daemon::stop(Daemon::readPidFile(pidFile)));

    Map ping = {{"sysClientId", "console"},
                {"sysRequest", "Ping"},
                {"sysReply", "True"},
                {"sysServletName", "TestServlet_1"},
                {"sysServletHostName", hostB}};
    EXPECT_EQ(engine.call(ping)["sysResultString"],
              "sysRequest() - cannot reach TestServlet_1 on host 127.0.0.3 marking it as unavailable");
    EXPECT_EQ(engine.call(ping)["sysResultString"],
              "sysRequest() - cannot reach TestServlet_1 on host 127.0.0.3 previously maked is not live");

    Map models = engine.call({{"sysClientId", "t"}, {"sysRequest", "List Models"}, {"sysReply", "True"}});
    ASSERT_EQ(models["sysModelName1"], "Both");
    EXPECT_EQ(models["sysModelState1"], "Suspended");
    EXPECT_EQ(transaction("Both")["sysResultString"], "Model: Both is suspended");
}

// The semaphore sets of this test's IPC namespace, in creation order.
std::vector<int> semaphoreSets() {
    std::vector<int> ids;
    std::ifstream in("/proc/sysvipc/sem");
    std::string line;
    std::getline(in, line);
    for (long key; in >> key;) {
        int id;
        in >> id;
        ids.push_back(id);
        std::getline(in, line);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

int semaphoreValue(int id) { return semctl(id, 0, GETVAL); }

// A child of `parent` asleep in a semaphore call (semop or semtimedop) on
// set `id`: queued on the set. A child passing through a call on another
// set, or not yet asleep, must not be taken for it.
pid_t childWaitingOn(pid_t parent, int id) {
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    for (pid_t child; children >> child;) {
        const std::optional<ProcStat> stat = ProcStat::of(child);
        if (!stat || stat->state != 'S') continue;
        std::ifstream call("/proc/" + std::to_string(child) + "/syscall");
        std::string number, set;
        call >> number >> set;
        if ((number == "65" || number == "220") && std::stol(set, nullptr, 16) == id) return child;
    }
    return -1;
}

// Makes a request child of `daemon` end while it holds semaphore set `id`:
// the test takes the semaphore, `trigger` starts a request whose child
// waits for it, the test gives it back (the kernel hands it to the waiting
// child at once, as the child's own operation) and kills the child. The
// kill comes before the child has run again in nearly every run, so only
// the undo record gives the semaphore back; when the child wins, it gives
// it back itself.
void killWhileHolding(int id, pid_t daemon, const std::function<void()>& trigger) {
    sembuf take{0, -1, 0}, give{0, 1, 0};
    ASSERT_EQ(semop(id, &take, 1), 0);
    trigger();
    pid_t holder = -1;
    eventually([&] { return (holder = childWaitingOn(daemon, id)) > 0; }, 5000);
    ASSERT_GT(holder, 0) << "no request child waited for semaphore set " << id;
    ASSERT_EQ(semop(id, &give, 1), 0);
    ASSERT_TRUE(kill(holder, SIGKILL) == 0 || errno == ESRCH) << "killing " << holder << ": " << strerror(errno);
    eventually([&] { return semaphoreValue(id) == 1; }, 5000);
    EXPECT_EQ(semaphoreValue(id), 1) << "the killed holder left the semaphore taken";
}

// A request child killed while it holds one of the engine's counters, or a
// servlet's open-transaction lock, gives it back as it ends: the next
// transaction and the engine's state are served as before.
TEST_F(Transaction, AChildKilledHoldingASemaphoreWedgesNothing) {
    if (!IpcGuard::isolated()) GTEST_SKIP() << "needs the test's own IPC namespace to tell the sets apart";
    ASSERT_NO_FATAL_FAILURE(engine.start());
    const std::vector<int> counters = semaphoreSets();  // transCount, transCompleted, transFailed
    ASSERT_EQ(counters.size(), 3u);
    ASSERT_NO_FATAL_FAILURE(startServlet("TestServlet", "TestServlet_0", hostA));
    std::vector<int> all = semaphoreSets();
    ASSERT_NO_FATAL_FAILURE(startServlet("TestServlet", "TestServlet_1", hostB));
    ASSERT_EQ(all.size(), 5u);
    const int tidLock = all[4];  // the servlet's flag first, then its .tid lock
    const pid_t servlet = Daemon::readPidFile(engine.tree.work() + "/TestServlet_0.pid");

    std::vector<std::unique_ptr<RawClient>> pending;
    auto send = [&](const std::string& model) {
        return [&, model] {
            pending.push_back(std::make_unique<RawClient>(engine.port()));
            pending.back()->send(Map{{"sysClientId", "test"}, {"sysTransName", model}, {"sysReply", "True"}});
        };
    };
    struct {
        const char* name;
        int id;
        pid_t daemon;
        std::string model;
    } cases[] = {{"transCount", counters[0], engine.pid, "Plain"},
                 {"transCompleted", counters[1], engine.pid, "Plain"},
                 {"transFailed", counters[2], engine.pid, "Nope"},
                 {".tid lock", tidLock, servlet, "Both"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(killWhileHolding(c.id, c.daemon, send(c.model)));
        Map both = transaction("Both");
        EXPECT_EQ(both["sysResultStatus"], "0") << both["sysResultString"];
        EXPECT_EQ(transaction("Plain")["sysResultStatus"], "0");
        EXPECT_FALSE(engineState()["sysTransCount"].empty());
    }
}

TEST_F(Transaction, TwentyConcurrentRequestsGetUniqueIds) {
    ASSERT_NO_FATAL_FAILURE(engine.start());
    std::vector<std::future<Map>> replies;
    for (int i = 0; i < 20; ++i)
        replies.push_back(std::async(std::launch::async, [this] { return transaction("Plain"); }));
    std::set<std::string> ids;
    for (auto& r : replies) {
        Map reply = r.get();
        EXPECT_EQ(reply["sysResultStatus"], "0");
        ids.insert(reply["sysTransId"]);
    }
    EXPECT_EQ(ids.size(), 20u);
    Map state = engineState();
    EXPECT_EQ(state["sysTransCount"], "20");
    EXPECT_EQ(state["sysTransCompleted"], "20");
    EXPECT_EQ(files(engine.tree.auditTrail()).size(), 20u);
}

}  // namespace
