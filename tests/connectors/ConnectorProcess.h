// The OciConnector program under test, with a database of its own on
// either backend (TestDatabase), holding the table ITEMS:
//
//   ConnectorProcess c(engine.tree, engine.env, "sqlite");  // database qvdb, login qv
//   c.start();                                     // registers, waits for the pid file
//   c.call({{"sysRequest", "Set Param"}, ...});
//   c.sql("insert into ITEMS values (1, 'a', 2)"); // as another client would
//
// The connector runs in a UTS namespace whose host name is 127.0.0.1, so
// the engine reaches it under the name it registers with. Its standard
// error (its log) goes to out().
//
// The destructor stops a daemon still running (SIGTERM, which leaves its
// poller; that is stopped too). Not for use across fork.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Daemon.h"
#include "Eventually.h"
#include "Files.h"
#include "PgCluster.h"
#include "PortBlock.h"
#include "ProcTable.h"
#include "RawClient.h"
#include "TempTree.h"
#include "TestDatabase.h"

class ConnectorProcess {
public:
    using Map = std::map<std::string, std::string>;

    static bool unshareWorks() {
        static int works = -1;
        if (works < 0) works = std::system("unshare --uts true >/dev/null 2>&1") == 0 ? 1 : 0;
        return works == 1;
    }
    // Why a connector on `backend` cannot run here; empty when it can.
    static std::string unavailable(const std::string& backend) {
        if (!unshareWorks()) return "needs unshare --uts (root) for the connector's host name";
        if (backend == "postgresql" && !PgCluster::available()) return "the PostgreSQL server is not installed";
        return "";
    }

    ConnectorProcess(const TempTree& tree, Daemon::Env engineEnv, const std::string& backend = "sqlite")
        : tree_(tree), env(std::move(engineEnv)), db(backend, dbPorts, "qvdb", "qv", "secret") {
        env["ORACLE_SID"] = "qvdb";
        for (const auto& [key, value] : db.env()) env[key] = value;
        sql("create table ITEMS (ID integer, NAME varchar(20), PRICE numeric(8,2))");
    }

    ~ConnectorProcess() {
        for (pid_t p : {daemonPid(), pollerPid_})
            if (p > 0 && Daemon::alive(p) && !Daemon::stop(p, SIGTERM, 15000)) Daemon::stop(p, SIGKILL);
    }

    // Runs SQL as another client of the database; its output.
    std::string sql(const std::string& text) const {
        try {
            return db.run(text);
        } catch (const std::exception& e) {
            ADD_FAILURE() << text << "\n" << e.what();
            return "";
        }
    }

    // Starts the launcher; its exit status (0 expected).
    int launch() {
        pid_t launcher = Daemon::start(
            "/usr/bin/unshare",
            {"--uts", "/bin/sh", "-c", "hostname 127.0.0.1 && exec \"$0\"", Daemon::binPath("OciConnector")}, env,
            tree_.work(), outPath());
        int status = Daemon::wait(launcher, 15000);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Launches and waits until the daemon listens (the log of an earlier
    // start does not count).
    void start() {
        const size_t earlier = out().size();
        ASSERT_EQ(launch(), 0) << out();
        ASSERT_TRUE(
            eventually([&] { return out().find("Waiting for a connection", earlier) != std::string::npos; }, 20000))
            << out();
        ASSERT_TRUE(Daemon::waitForFile(pidPath()));
    }

    // One request on a connection of its own; empty when closed unanswered.
    Map call(Map request, int timeoutMs = 20000) const {
        return callAt("OciConnector_0", std::move(request), timeoutMs);
    }

    // The same, to another instance that a start here registered as.
    Map callAt(const std::string& instance, Map request, int timeoutMs = 20000) const {
        if (request.count("sysClientId") == 0) request["sysClientId"] = "test";
        RawClient c(port(instance));
        c.send(request);
        return c.readMap(timeoutMs);
    }

    // "Terminate", answered at once, then the daemon's end: it serves on
    // while its poller finishes, and removes its semaphore and pid file
    // last. The reply.
    Map terminate() const {
        const pid_t daemon = daemonPid();
        Map reply = call({{"sysRequest", "Terminate"}});
        EXPECT_TRUE(Daemon::waitGone(daemon, 20000)) << out();
        return reply;
    }

    Map setParam(const std::string& name, const std::string& value) const {
        return call({{"sysRequest", "Set Param"}, {"sysParamName", name}, {"sysParamValue", value}});
    }

    // Sets the parameters that open the database and start the poller.
    void pollItems(const std::string& model) {
        ASSERT_EQ(setParam("Login", "qv")["sysResultStatus"], "0") << out();
        ASSERT_EQ(setParam("Password", "secret")["sysOpResult"], "Connected to database OK ") << out();
        ASSERT_EQ(setParam("Polling interval", "1")["sysResultStatus"], "0");
        ASSERT_EQ(setParam("Polling model", model)["sysResultStatus"], "0");
        Map r = setParam("Poll table", "ITEMS");
        ASSERT_EQ(r["sysOpResult"], " Polling table ITEMS") << out();
        pollerPid_ = lastPoller();
    }

    // The daemons started from now on listen `ms` late (a busy machine).
    void listenLate(int ms) {
        env["LD_PRELOAD"] = Daemon::binPath("libslow_listen.so");
        env["QV_SLOW_LISTEN_MS"] = std::to_string(ms);
        // The sanitizer runtime must otherwise be the first library loaded;
        // whether or not the run set options of its own (a build without
        // the sanitizers reads none).
        const char* asan = std::getenv("ASAN_OPTIONS");
        env["ASAN_OPTIONS"] = (asan && *asan ? std::string(asan) + ":" : std::string()) + "verify_asan_link_order=0";
    }

    // The port the engine assigned to `instance` when it registered last,
    // from the log.
    int port(const std::string& instance = "OciConnector_0") const {
        const std::string key = "Engine assigned socket id: ";
        std::string text = out();
        size_t named = text.rfind("Engine assigned name     : " + instance + "\n");
        size_t at = named == std::string::npos ? named : text.rfind(key, named);
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size());
    }

    bool waitForOut(const std::string& text, int timeoutMs = 15000) const { return waitForOut(text, 0, timeoutMs); }
    // The same, in the log from its `from`th byte on.
    bool waitForOut(const std::string& text, size_t from, int timeoutMs = 20000) const {
        return eventually([&] { return out().find(text, from) != std::string::npos; }, timeoutMs);
    }

    // Whether the database holds a table or trigger whose name begins with
    // `prefix` (in any case: PostgreSQL folds unquoted names).
    bool hasObject(const std::string& prefix) const {
        const std::string names = db.backend() == "sqlite" ? "select name as n from sqlite_master"
                                                           : "select relname::text as n from pg_class union all "
                                                             "select tgname::text from pg_trigger";
        return sql("select count(*) from (" + names + ") o where lower(n) like lower('" + prefix + "%')") != "0\n";
    }

    pid_t daemonPid(const std::string& instance = "OciConnector_0") const {
        return Daemon::readPidFile(pidPath(instance));
    }
    pid_t pollerPid() const { return pollerPid_; }
    std::string pidPath(const std::string& instance = "OciConnector_0") const {
        return tree_.work() + "/" + instance + ".pid";
    }
    std::string cfgPath() const { return tree_.config() + "/OciConnector_0.cfg"; }
    std::string outPath() const { return tree_.root() + "/connector.out"; }
    std::string out() const { return Files::read(outPath()); }

    const TempTree& tree_;
    Daemon::Env env;
    PortBlock dbPorts;
    TestDatabase db;

    // The table pollers: the connector's processes other than its daemon
    // (they work in this test's directory).
    std::vector<pid_t> pollers() const {
        std::vector<pid_t> out;
        for (const ProcEntry& p : ProcTable::snapshot()) {
            if (!p.alive() || p.name != "OciConnector" || p.pid == daemonPid()) continue;
            char cwd[PATH_MAX];
            ssize_t n = readlink(("/proc/" + std::to_string(p.pid) + "/cwd").c_str(), cwd, sizeof cwd - 1);
            if (n > 0 && std::string(cwd, static_cast<size_t>(n)) == tree_.work()) out.push_back(p.pid);
        }
        return out;
    }

    // The pid of the poller started last, from the log.
    pid_t lastPoller() const {
        const std::string key = "Poller process ";
        std::string text = out();
        size_t at = text.rfind(key);
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size());
    }

private:
    pid_t pollerPid_ = -1;
};
