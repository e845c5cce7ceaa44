// Rows per second from an insert into a polled table to completed
// transactions, against the engine's floor for the poller: the rate at
// which one client that waits for each answer (as the poller does) gets
// the same transaction through the engine.
//
//   floor   one client sends the model's transaction request N times, each on
//           a new connection, waiting for each reply;
//   poller  one sqlite3 call inserts N rows into the polled table; measured
//           from the end of the insert to the N-th completed transaction
//           (end to end, including the wait for the next polling cycle)
//           and from the first completed to the last (steady).
// Goal: steady poller rate within 1.5x of the floor's time per request
// (each row adds a lock-select-delete share and its logging).
//
// Starts bin/engine and bin/OciConnector (SQLite backend) with the test kit
// in a temporary tree (audit trail off; QV_KEEP_TMP keeps it for
// inspection), and stops them at the end.
// Usage: bench_oci_poller [rows per batch, default 1000]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

#include "EngineProcess.h"
#include "PeerClient.h"
#include "TestDatabase.h"

namespace {

using Map = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

Map call(int port, Map m) {
    m["sysClientId"] = "bench";
    PeerClient("127.0.0.1", port).exchange(m);
    return m;
}

// The connector daemon on the engine's tree; its log (its standard error)
// goes to connector.out there. The model never calls the connector, so its
// host name does not matter. Destruction, or a start that fails, stops the
// daemon: "Terminate" once it serves, else a signal.
class Connector {
public:
    Connector(const EngineProcess& engine, const TestDatabase& db)
        : work_(engine.tree.work()), out_(engine.tree.root() + "/connector.out") {
        Daemon::Env env = engine.env;
        for (const auto& [key, value] : db.env()) env[key] = value;
        env["ORACLE_SID"] = db.sid();
        pid_t launcher = Daemon::start(Daemon::binPath("OciConnector"), {}, env, work_, out_);
        int status = Daemon::wait(launcher, 15000);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            !EngineProcess::waitForText(out_, "Waiting for a connection", 10000)) {
            stop();
            throw std::runtime_error("connector did not start; see " + out_);
        }
        const std::string log = Files::read(out_);
        const std::string key = "Engine assigned socket id: ";
        port_ = std::atoi(log.c_str() + log.find(key) + key.size());
    }
    ~Connector() { stop(); }
    Connector(const Connector&) = delete;
    Connector& operator=(const Connector&) = delete;

    void setParam(const std::string& name, const std::string& value) const {
        Map r = call(port_, {{"sysRequest", "Set Param"}, {"sysParamName", name}, {"sysParamValue", value}});
        if (r["sysResultStatus"] != "0")
            throw std::runtime_error("Set Param " + name + " failed: " + r["sysResultString"]);
    }

private:
    void stop() const {
        pid_t pid = Daemon::readPidFile(work_ + "/OciConnector_0.pid");
        if (pid <= 0 || !Daemon::alive(pid)) return;
        if (port_ > 0)
            call(port_, {{"sysRequest", "Terminate"}});
        else
            kill(pid, SIGTERM);
        if (!Daemon::waitGone(pid, 15000)) Daemon::stop(pid, SIGKILL);
    }

    std::string work_;
    std::string out_;
    int port_ = 0;
};

double completed(int enginePort) {
    Map m = call(enginePort, {{"sysRequest", "Get Engine State"}, {"sysReply", "True"}});
    return std::atof(m["sysTransCompleted"].c_str());
}

double floorRate(int enginePort, int n) {
    // The request a polled row makes, so that both sides ask the engine for
    // the same work (sysDebug "True" included: the engine then logs it).
    const Map request{{"sysTransName", "Polled"},
                      {"sysReply", "True"},
                      {"sysDebug", "True"},
                      {"OciConnector_0.ITEMS.ID", "1"},
                      {"OciConnector_0.ITEMS.NAME", "row"}};
    auto start = Clock::now();
    for (int i = 0; i < n; ++i)
        if (call(enginePort, request)["sysResultStatus"] != "0")
            throw std::runtime_error("the floor's transaction failed");
    return n / std::chrono::duration<double>(Clock::now() - start).count();
}

struct Batch {
    double endToEnd;
    double steady;
};

Batch pollerRates(const TestDatabase& db, int enginePort, int n, int batch) {
    std::string sql = "BEGIN;";
    for (int i = 0; i < n; ++i) sql += "INSERT INTO ITEMS VALUES (" + std::to_string(batch * n + i) + ", 'row');";
    sql += "COMMIT;";
    const double before = completed(enginePort);
    db.run(sql);
    auto inserted = Clock::now();
    Clock::time_point first{};
    for (double done = before; done < before + n;) {
        // Each look is a request child of the engine: look seldom enough
        // not to compete with the rows.
        usleep(100000);
        done = completed(enginePort);
        if (done > before && first == Clock::time_point{}) first = Clock::now();
        if (std::chrono::duration<double>(Clock::now() - inserted).count() > 120)
            throw std::runtime_error("the rows did not all arrive");
    }
    auto last = Clock::now();
    return {n / std::chrono::duration<double>(last - inserted).count(),
            (n - 1) / std::chrono::duration<double>(last - first).count()};
}

void benchmark(int rows) {
    EngineProcess engine;
    Files::write(engine.tree.work() + "/ConsoleParameters", std::string("auditTrail\0false\0", 17));
    engine.addSpec("bench.trs", "Polled:\n{\n  a = \"1\"\n}\n");
    // SQLite takes no port of the block.
    TestDatabase db("sqlite", engine.ports, "bench", "bench", "benchpw");
    db.run("CREATE TABLE ITEMS (ID integer, NAME varchar(20));");
    if (!engine.startOrFail()) throw std::runtime_error("engine did not start; see " + engine.logFile());
    const int enginePort = engine.port();

    Connector connector(engine, db);
    connector.setParam("Login", "bench");
    connector.setParam("Password", "benchpw");
    connector.setParam("Polling interval", "2");
    connector.setParam("Polling model", "Polled");
    connector.setParam("Poll table", "ITEMS");

    floorRate(enginePort, 50);  // warm-up
    const int rounds = 3;
    double floor = 0, endToEnd = 0, steady = 0;
    for (int r = 0; r < rounds; ++r) {
        floor = std::max(floor, floorRate(enginePort, rows));
        Batch b = pollerRates(db, enginePort, rows, r);
        endToEnd = std::max(endToEnd, b.endToEnd);
        steady = std::max(steady, b.steady);
    }
    std::printf("rows per batch: %d, best of %d rounds; polling interval 2 s\n", rows, rounds);
    std::printf("%-22s %12s\n", "", "rows/s");
    std::printf("%-22s %12.0f\n", "floor (one client)", floor);
    std::printf("%-22s %12.0f\n", "poller, end to end", endToEnd);
    std::printf("%-22s %12.0f\n", "poller, steady", steady);
    std::printf("steady time per row / floor's: %.2f (goal <= 1.50)\n", floor / steady);
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::max(2, std::atoi(argv[1])) : 1000;
    try {
        benchmark(rows);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_oci_poller: %s\n", e.what());
        return 1;
    }
    return 0;
}
