// The real `engine` program started in a private TempTree on its own block
// of ports, for end-to-end tests: write specification files, start it
// (the launcher must exit 0 and the pid file appear), talk to its port,
// read its log, stop it with a signal.
//
// Servlets registered by a test on a new host get the ports above the
// engine port (port() + 1, ...), inside the same PortBlock. Destruction
// stops a daemon that is still running (SIGKILL if SIGTERM is not enough),
// and then every servlet that startServlet() started and the engine's
// "Terminate" left running, so a failing test leaves nothing behind. It
// waits for each servlet's process to end, not for its pid file: a daemon
// removes that file before its exit is over (in the sanitizer build, the
// leak check at exit takes a while).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Daemon.h"
#include "Eventually.h"
#include "Files.h"
#include "Patience.h"
#include "IpcGuard.h"
#include "PidNamespace.h"
#include "PortBlock.h"
#include "ProcTable.h"
#include "RawClient.h"
#include "TempTree.h"
#include "ZombieReaper.h"

class EngineProcess {
public:
    using Map = std::map<std::string, std::string>;

    EngineProcess() : env(tree.env(ports.base())) {}
    ~EngineProcess() {
        if (pid > 0 && Daemon::alive(pid) && !Daemon::stop(pid, SIGTERM, 15000)) Daemon::stop(pid, SIGKILL);
        pidNamespace.reset();
        for (const std::string& instance : servlets) {
            pid_t servlet = Daemon::readPidFile(tree.work() + "/" + instance + ".pid");
            if (servlet > 0 && Daemon::alive(servlet)) kill(servlet, SIGTERM);
        }
        if (!eventually([this] { return liveServlets().empty(); }, 15000))
            for (pid_t servlet : liveServlets()) Daemon::stop(servlet, SIGKILL);
    }
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    void addSpec(const std::string& name, const std::string& text) { Files::write(tree.spec() + "/" + name, text); }

    // Runs the launcher to its end.
    Daemon::Result launch() { return Daemon::run(Daemon::binPath("engine"), {}, env, tree.work()); }

    // Launches and waits for the daemon; fails the test when it does not come up.
    void start() {
        Daemon::Result r = launch();
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err << log();
        ASSERT_TRUE(Daemon::waitForFile(pidFile()));
        pid = Daemon::readPidFile(pidFile());
        ASSERT_GT(pid, 0);
    }

    // start() for a program that is not a test (a bench): false when the
    // launcher fails or the daemon does not come up.
    bool startOrFail() {
        Daemon::Result r = launch();
        if (r.exitCode != 0 || !Daemon::waitForFile(pidFile(), 5000)) return false;
        pid = Daemon::readPidFile(pidFile());
        return pid > 0;
    }

    // start(), but in a process-id namespace of its own whose process ids
    // begin after `lastPid` (PidNamespace): the launcher gets lastPid + 1,
    // the daemon lastPid + 2, and its first request child the same pid in
    // every such start (lastPid + 3; one more in the sanitizer build, where
    // the launcher's leak check forks a tracer as it ends). Returns once the
    // launcher has ended, so that its end never takes a pid after a request
    // came. `pid` is the daemon's pid as seen here; the pid file holds the
    // namespace's. stop() ends the namespace too.
    // REQUIRES: PidNamespace::works().
    void startInPidNamespace(pid_t lastPid = 99) {
        pidNamespace = std::make_unique<PidNamespace>(Daemon::binPath("engine"), std::vector<std::string>{}, env,
                                                      tree.work(), tree.root() + "/engine.out", lastPid);
        ASSERT_TRUE(Daemon::waitForFile(pidFile())) << Files::read(tree.root() + "/engine.out") << log();
        ASSERT_TRUE(pidNamespace->waitProgramEnded()) << Files::read(tree.root() + "/engine.out");
        pid = pidNamespace->outerPid(Daemon::readPidFile(pidFile()));
        ASSERT_GT(pid, 0);
    }

    // Whether servlets can be given host names of their own (unshare --uts,
    // which needs root); tests that need servlet hosts skip without it.
    static bool servletHostsWork() {
        static int works = -1;
        if (works < 0) works = std::system("unshare --uts true >/dev/null 2>&1") == 0 ? 1 : 0;
        return works == 1;
    }

    // Starts the launcher of servlet `program`, asking for `instance`, in a
    // UTS namespace whose host name is `host` (a loopback address such as
    // 127.0.0.2, so that it registers under that host and the engine reaches
    // it there). Its log is created first; its output goes to
    // servletOutFile(instance). Returns the launcher's pid; the destructor
    // stops the daemon.
    pid_t launchServlet(const std::string& program, const std::string& instance, const std::string& host,
                        const Daemon::Env& extraEnv = {}) {
        tree.touchLog(instance + ".log");
        Daemon::Env servletEnv = env;
        for (const auto& kv : extraEnv) servletEnv[kv.first] = kv.second;
        servlets.push_back(instance);
        return Daemon::start("/usr/bin/unshare",
                             {"--uts", "/bin/sh", "-c", "hostname \"$0\" && exec \"$1\" \"$2\"", host,
                              Daemon::binPath(program), instance},
                             servletEnv, tree.work(), servletOutFile(instance));
    }

    // launchServlet, then waits for its launcher to exit 0 and its daemon
    // to serve. REQUIRES: servletHostsWork().
    void startServlet(const std::string& program, const std::string& instance, const std::string& host,
                      const Daemon::Env& extraEnv = {}) {
        pid_t launcher = launchServlet(program, instance, host, extraEnv);
        ASSERT_EQ(Daemon::wait(launcher, 15000), 0) << Files::read(servletOutFile(instance));
        ASSERT_TRUE(waitForText(servletLogFile(instance), "Waiting for a request!"));
    }

    // Where a servlet's launcher wrote its standard output and error.
    std::string servletOutFile(const std::string& instance) const { return tree.root() + "/" + instance + ".out"; }
    std::string servletLogFile(const std::string& instance) const { return tree.logs() + "/" + instance + ".log"; }

    // Waits until the file holds `text`; false after `timeoutMs`.
    static bool waitForText(const std::string& path, const std::string& text, int timeoutMs = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Patience::bound(timeoutMs));
        while (Files::read(path).find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ZombieReaper::reapAdopted();
        }
        return true;
    }

    // SIGTERM (or `sig`) and wait for the daemon to end.
    bool stop(int sig = SIGTERM) {
        bool stopped = Daemon::stop(pid, sig, 15000);
        pidNamespace.reset();
        return stopped;
    }

    // One request and its reply on a connection of its own.
    Map call(const Map& request) {
        RawClient c(port());
        c.send(request);
        return c.readMap();
    }

    // A service request of the engine's own, answered.
    Map ask(const std::string& request) {
        return call({{"sysClientId", "test"}, {"sysRequest", request}, {"sysReply", "True"}});
    }

    // The instances "List Ping Servlets" names, in its order.
    std::vector<std::string> pingServlets() {
        Map reply = ask("List Ping Servlets");
        std::vector<std::string> names;
        for (int i = 0; reply.count("sysServletInstanceName" + std::to_string(i)); ++i)
            names.push_back(reply["sysServletInstanceName" + std::to_string(i)]);
        return names;
    }

    // "Active" or "Suspended" as "List Models" gives it; empty for a model it lacks.
    std::string modelState(const std::string& model) {
        Map reply = ask("List Models");
        for (int i = 0; reply.count("sysModelName" + std::to_string(i)); ++i)
            if (reply["sysModelName" + std::to_string(i)] == model) return reply["sysModelState" + std::to_string(i)];
        return "";
    }

    // Has the engine forward "Terminate" to `instance` on `host` and waits
    // for its daemon to end; true when it ended (or was not running). A
    // pinger is stopped so before the engine: while the engine shuts down
    // it answers nobody, so the pinger's poller cannot finish what it asked
    // of it, and the pinger's stop outlasts the engine's.
    bool terminateServlet(const std::string& instance, const std::string& host) {
        pid_t servlet = Daemon::readPidFile(tree.work() + "/" + instance + ".pid");
        if (servlet <= 0 || !Daemon::alive(servlet)) return true;
        Map bye = call({{"sysClientId", "test"},
                        {"sysRequest", "Terminate"},
                        {"sysReply", "True"},
                        {"sysServletName", instance},
                        {"sysServletHostName", host}});
        return bye["sysResultStatus"] == "0" && Daemon::waitGone(servlet, 20000);
    }

    // Live children of the daemon (its request and helper children).
    std::vector<pid_t> children() const {
        std::vector<pid_t> out;
        for (const ProcEntry& p : ProcTable::snapshot())
            if (p.ppid == pid && p.alive()) out.push_back(p.pid);
        return out;
    }

    // Processes below this one that run one of servlets' instances (their
    // command lines end in its name), request children included.
    std::vector<pid_t> liveServlets() const {
        std::vector<pid_t> live;
        for (const ProcEntry& p : ProcTable::descendants(getpid())) {
            if (!p.alive()) continue;
            const std::string command = ProcTable::commandLine(p.pid);
            for (const std::string& instance : servlets) {
                const std::string tail = " " + instance;
                if (command.size() > tail.size() &&
                    command.compare(command.size() - tail.size(), tail.size(), tail) == 0)
                    live.push_back(p.pid);
            }
        }
        return live;
    }

    // Children of the daemon that ended and were never reaped.
    int zombies() const {
        int n = 0;
        for (const ProcEntry& p : ProcTable::snapshot())
            if (p.ppid == pid && p.state == 'Z') ++n;
        return n;
    }

    // System V semaphore sets in this test's IPC namespace; -1 when the
    // test shares the namespace with others (the count would mean nothing).
    static int semaphoreSets() { return IpcGuard::isolated() ? IpcGuard::semaphoreSets() : -1; }

    // Expects `n` semaphore sets when the count means something.
    static void expectSemaphoreSets(int n) {
        int sets = semaphoreSets();
        if (sets >= 0) {
            EXPECT_EQ(sets, n);
        }
    }

    // Waits until the log holds `text`; false after `timeoutMs`.
    bool waitForLog(const std::string& text, int timeoutMs = 10000) const {
        return waitForText(logFile(), text, timeoutMs);
    }

    int port() const { return ports.base(); }
    std::string pidFile() const { return tree.work() + "/engine.pid"; }
    std::string logFile() const { return tree.logs() + "/engine.log"; }
    std::string log() const { return Files::read(logFile()); }

    TempTree tree;
    PortBlock ports;
    Daemon::Env env;
    pid_t pid = -1;
    // Instances started by startServlet() and launchServlet().
    std::vector<std::string> servlets;
    // Set by startInPidNamespace().
    std::unique_ptr<PidNamespace> pidNamespace;
};
