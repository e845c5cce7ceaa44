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
// Starts bin/engine and bin/OciConnector (SQLite backend) in a temporary
// tree (audit trail off), and stops them at the end.
// Usage: bench_oci_poller [rows per batch, default 1000]
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "PeerClient.h"

namespace {

using Map = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

std::string root;
int enginePort = 0;
int connectorPort = 0;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void stopAll() {
    if (connectorPort > 0) {
        Map m{{"sysClientId", "bench"}, {"sysRequest", "Terminate"}};
        PeerClient("127.0.0.1", connectorPort).exchange(m);
    }
    pid_t engine = std::atoi(readFile(root + "/work/engine.pid").c_str());
    if (engine > 0) kill(engine, SIGTERM);
    for (int i = 0; i < 100 && access((root + "/work/engine.pid").c_str(), F_OK) == 0; ++i) usleep(50000);
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_oci_poller: %s (tree left in %s)\n", what.c_str(), root.c_str());
    stopAll();
    std::exit(1);
}

// Runs `args` in `cwd` with `input` on standard input and output appended
// to `out`; its exit status.
int run(const std::vector<std::string>& args, const std::string& out, const std::string& input = "") {
    int fds[2];
    if (pipe(fds) != 0) die("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[0], 0);
        close(fds[1]);
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        if (chdir((root + "/work").c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[0]);
    ssize_t ignored = write(fds[1], input.data(), input.size());
    (void)ignored;
    close(fds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool waitForText(const std::string& path, const std::string& text, int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (readFile(path).find(text) != std::string::npos) return true;
        usleep(20000);
    }
    return false;
}

Map call(int port, Map m) {
    m["sysClientId"] = "bench";
    PeerClient("127.0.0.1", port).exchange(m);
    return m;
}

double completed() {
    Map m = call(enginePort, {{"sysRequest", "Get Engine State"}, {"sysReply", "True"}});
    return std::atof(m["sysTransCompleted"].c_str());
}

void setParam(const std::string& name, const std::string& value) {
    Map r = call(connectorPort, {{"sysRequest", "Set Param"}, {"sysParamName", name}, {"sysParamValue", value}});
    if (r["sysResultStatus"] != "0") die("Set Param " + name + " failed: " + r["sysResultString"]);
}

double floorRate(int n) {
    // The request a polled row makes, so that both sides ask the engine for
    // the same work (sysDebug "True" included: the engine then logs it).
    const Map request{{"sysTransName", "Polled"},
                      {"sysReply", "True"},
                      {"sysDebug", "True"},
                      {"OciConnector_0.ITEMS.ID", "1"},
                      {"OciConnector_0.ITEMS.NAME", "row"}};
    auto start = Clock::now();
    for (int i = 0; i < n; ++i)
        if (call(enginePort, request)["sysResultStatus"] != "0") die("the floor's transaction failed");
    return n / std::chrono::duration<double>(Clock::now() - start).count();
}

struct Batch {
    double endToEnd;
    double steady;
};

Batch pollerRates(int n, int batch) {
    std::string sql = "BEGIN;";
    for (int i = 0; i < n; ++i) sql += "INSERT INTO ITEMS VALUES (" + std::to_string(batch * n + i) + ", 'row');";
    sql += "COMMIT;";
    const double before = completed();
    if (run({"/usr/bin/sqlite3", "-cmd", ".timeout 10000", root + "/db/bench.db", sql}, root + "/sqlite.out") != 0)
        die("the insert failed");
    auto inserted = Clock::now();
    Clock::time_point first{};
    for (double done = before; done < before + n;) {
        // Each look is a request child of the engine: look seldom enough
        // not to compete with the rows.
        usleep(100000);
        done = completed();
        if (done > before && first == Clock::time_point{}) first = Clock::now();
        if (std::chrono::duration<double>(Clock::now() - inserted).count() > 120) die("the rows did not all arrive");
    }
    auto last = Clock::now();
    return {n / std::chrono::duration<double>(last - inserted).count(),
            (n - 1) / std::chrono::duration<double>(last - first).count()};
}

std::string binDir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) die("cannot find own path");
    std::string path(buf, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/'));
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::max(2, std::atoi(argv[1])) : 1000;
    const std::string bin = binDir();
    char tmpl[] = "/tmp/qv-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) die("mkdtemp");
    root = tmpl;
    for (const char* d : {"spec", "persist", "persist/InProgress", "persist/Failed", "persist/AuditTrail", "logs",
                          "config", "tid", "tmp", "path", "work", "db"})
        mkdir((root + "/" + d).c_str(), 0755);
    std::ofstream(root + "/logs/engine.log");
    std::ofstream(root + "/work/ConsoleParameters", std::ios::binary) << std::string("auditTrail\0false\0", 17);
    std::ofstream(root + "/spec/bench.trs") << "Polled:\n{\n  a = \"1\"\n}\n";

    enginePort = 24000 + static_cast<int>(getpid() % 400) * 20;
    const std::vector<std::pair<std::string, std::string>> env = {{"D_EROR_ENGINEHOSTNAME", "127.0.0.1"},
                                                                  {"D_EROR_ENGINESOCKET", std::to_string(enginePort)},
                                                                  {"D_EROR_TRANSSPECDIR", root + "/spec"},
                                                                  {"D_EROR_PERSISTDIR", root + "/persist"},
                                                                  {"D_EROR_LOGS", root + "/logs"},
                                                                  {"D_EROR_CONFIGDIR", root + "/config"},
                                                                  {"D_EROR_TID", root + "/tid"},
                                                                  {"D_EROR_TMP", root + "/tmp"},
                                                                  {"D_EROR_PATH", root + "/path"},
                                                                  {"ORACLE_SID", "bench"},
                                                                  {"QV_DB_BACKEND", "sqlite"},
                                                                  {"QV_DB_DIR", root + "/db"}};
    for (const auto& kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);

    if (run({"/usr/bin/sqlite3", root + "/db/bench.db", "CREATE TABLE ITEMS (ID integer, NAME varchar(20));"},
            root + "/sqlite.out") != 0 ||
        run({bin + "/qvdbauth", root + "/db", "bench", "bench"}, root + "/sqlite.out", "benchpw\n") != 0)
        die("cannot make the database");
    if (run({bin + "/engine"}, root + "/engine.out") != 0 || !waitForText(root + "/work/engine.pid", "\n", 5000))
        die("engine did not start");
    // The model never calls the connector, so its host name does not matter.
    if (run({bin + "/OciConnector"}, root + "/connector.out") != 0 ||
        !waitForText(root + "/connector.out", "Waiting for a connection", 10000))
        die("connector did not start");
    const std::string log = readFile(root + "/connector.out");
    const std::string key = "Engine assigned socket id: ";
    connectorPort = std::atoi(log.c_str() + log.find(key) + key.size());

    setParam("Login", "bench");
    setParam("Password", "benchpw");
    setParam("Polling interval", "2");
    setParam("Polling model", "Polled");
    setParam("Poll table", "ITEMS");

    floorRate(50);  // warm-up
    const int rounds = 3;
    double floor = 0, endToEnd = 0, steady = 0;
    for (int r = 0; r < rounds; ++r) {
        floor = std::max(floor, floorRate(rows));
        Batch b = pollerRates(rows, r);
        endToEnd = std::max(endToEnd, b.endToEnd);
        steady = std::max(steady, b.steady);
    }
    std::printf("rows per batch: %d, best of %d rounds; polling interval 2 s\n", rows, rounds);
    std::printf("%-22s %12s\n", "", "rows/s");
    std::printf("%-22s %12.0f\n", "floor (one client)", floor);
    std::printf("%-22s %12.0f\n", "poller, end to end", endToEnd);
    std::printf("%-22s %12.0f\n", "poller, steady", steady);
    std::printf("steady time per row / floor's: %.2f (goal <= 1.50)\n", floor / steady);

    stopAll();
    std::system(("rm -rf '" + root + "'").c_str());
    return 0;
}
