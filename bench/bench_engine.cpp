// Transactions per second through the real engine, against the floor of
// its design, in one run:
//   floor  a minimal fork-per-connection server: accept, fork, read one map,
//          answer it, end the child (SocketObj framing, as the engine);
//   (a)    a transaction of assignments only;
//   (b)    a transaction with one QVFieldModifier call (begin, call, commit:
//          one round trip to the engine and three to the servlet).
// Each with 1 and with 8 concurrent clients; every request is a new
// connection, as the system's clients make them. Goals: (a) within 2x the
// floor's round trip, (b) within 1.3x four floor round trips.
//
// Starts bin/engine and bin/QVFieldModifier from its own directory in a
// temporary tree (logs present, audit trail off), and stops them at the end.
// As root the servlet runs in a UTS namespace named 127.0.0.1; otherwise the
// machine's host name must be a plain name that resolves.
// Usage: bench_engine [(b) requests per client, default 500; the floor and (a)
// make four times as many]
#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "SocketObj.h"
#include "timeout.h"

namespace {

using Map = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

std::string treeRoot;  // the temporary tree, once made
pid_t floorPid = -1;

// SIGTERM makes the engine send "Terminate" to the servlet, which removes
// its semaphores and pid file on the way out.
void stopAll() {
    std::ifstream pidIn(treeRoot + "/work/engine.pid");
    pid_t enginePid = 0;
    if (!treeRoot.empty() && pidIn >> enginePid && enginePid > 0) kill(enginePid, SIGTERM);
    if (floorPid > 0) {
        kill(floorPid, SIGKILL);
        waitpid(floorPid, nullptr, 0);
    }
    for (int i = 0; i < 100 && access((treeRoot + "/work/QVFieldModifier_0.pid").c_str(), F_OK) == 0; ++i)
        usleep(50000);
}

// Stops what was started and leaves the tree for inspection.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_engine: %s\n", what.c_str());
    stopAll();
    std::exit(1);
}

std::string binDir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) die("cannot find own path");
    std::string path(buf, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/'));
}

bool bindable(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// Engine port P (servlet at P + 2) and floor port P + 5, below the
// ephemeral range so no client connection can hold one.
int freePortRun() {
    for (int p = 24000 + (getpid() % 200) * 20; p < 32000; p += 20) {
        bool all = true;
        for (int i = 0; i < 6 && all; ++i) all = bindable(p + i);
        if (all) return p;
    }
    die("no free ports");
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out) die("cannot write " + path);
}

bool waitFor(const std::string& path, const std::string& text, int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        if (in && s.str().find(text) != std::string::npos) return true;
        usleep(20000);
    }
    return false;
}

pid_t spawn(const std::vector<std::string>& args, const std::string& cwd, const std::string& out) {
    pid_t pid = fork();
    if (pid < 0) die("fork failed");
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// The floor: what any fork-per-connection server of this protocol costs.
void floorServer(int port) {
    signal(SIGCHLD, SIG_IGN);
    SocketObj listener(port);
    for (;;) {
        listener.getConnection();
        pid_t pid = fork();
        if (pid == 0) {
            listener.closeListener();
            Map m;
            listener >> m;
            m["sysResultStatus"] = "0";
            listener << timeout(5) << m;
            listener.closeSock();
            _exit(0);
        }
        listener.closeSock();
    }
}

bool roundTrip(int port, const Map& request) {
    SocketObj s(port, "127.0.0.1");
    if (!s.connected) return false;
    Map reply;
    s << timeout(5) << request;
    s >> reply;
    s.closeSock();
    return reply["sysResultStatus"] == "0";
}

struct Rate {
    double perSecond;
    int failures;
};

// `clients` processes, each making `count` round trips.
Rate measure(int port, const Map& request, int clients, int count) {
    int fds[2];
    if (pipe(fds) != 0) die("pipe");
    auto start = Clock::now();
    for (int c = 0; c < clients; ++c) {
        if (fork() == 0) {
            close(fds[0]);
            int failures = 0;
            for (int i = 0; i < count; ++i)
                if (!roundTrip(port, request)) ++failures;
            ssize_t ignored = write(fds[1], &failures, sizeof failures);
            (void)ignored;
            _exit(0);
        }
    }
    close(fds[1]);
    int failures = 0;
    for (int c = 0; c < clients; ++c) {
        int f = 0;
        if (read(fds[0], &f, sizeof f) == sizeof f) failures += f;
        wait(nullptr);
    }
    close(fds[0]);
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    return {clients * count / secs, failures};
}

std::string servletHost(bool& useNamespace) {
    useNamespace = geteuid() == 0 && std::system("unshare --uts true >/dev/null 2>&1") == 0;
    if (useNamespace) return "127.0.0.1";
    char buf[256] = {};
    gethostname(buf, sizeof buf - 1);
    std::string host = buf;
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host;
}

}  // namespace

int main(int argc, char** argv) {
    const int perClient = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    const std::string bin = binDir();
    char tmpl[] = "/tmp/qv-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) die("mkdtemp");
    const std::string root = tmpl;
    treeRoot = root;
    for (const char* d : {"spec", "persist", "persist/InProgress", "persist/Failed", "persist/AuditTrail", "logs",
                          "config", "tid", "tmp", "path", "work"})
        mkdir((root + "/" + d).c_str(), 0755);
    writeFile(root + "/logs/engine.log", "");
    writeFile(root + "/logs/QVFieldModifier_0.log", "");
    writeFile(root + "/work/ConsoleParameters", std::string("auditTrail\0false\0", 17));

    bool useNamespace = false;
    const std::string host = servletHost(useNamespace);
    writeFile(root + "/spec/bench.trs",
              "Assign:\n{\n  a = \"1\"\n  b = a\n  if b == \"1\"\n  {\n    c = \"yes\"\n  }\n}\n"
              "Call:\n{\n  sysConcatenatedKey = \"Out\"\n  sysConcatenate0 = In\n"
              "  run_method " + host + ":QVFieldModifier_0.Concatenator.Get\n}\n");

    const int port = freePortRun();
    const int floorPort = port + 5;
    const std::string ps = std::to_string(port);
    std::vector<std::pair<std::string, std::string>> env = {
        {"D_EROR_ENGINEHOSTNAME", "127.0.0.1"}, {"D_EROR_ENGINESOCKET", ps},
        {"D_EROR_TRANSSPECDIR", root + "/spec"}, {"D_EROR_PERSISTDIR", root + "/persist"},
        {"D_EROR_LOGS", root + "/logs"},        {"D_EROR_CONFIGDIR", root + "/config"},
        {"D_EROR_TID", root + "/tid"},          {"D_EROR_TMP", root + "/tmp"},
        {"D_EROR_PATH", root + "/path"}};
    for (const auto& kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);

    floorPid = fork();
    if (floorPid == 0) {
        // Logs like the engine does: to a file.
        int log = open((root + "/logs/floor.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(log, 2);
        floorServer(floorPort);
    }

    pid_t launcher = spawn({bin + "/engine"}, root + "/work", root + "/engine.out");
    waitpid(launcher, nullptr, 0);
    if (!waitFor(root + "/work/engine.pid", "\n", 5000)) die("engine did not start; see " + root);
    std::vector<std::string> servlet = {bin + "/QVFieldModifier", "QVFieldModifier_0"};
    if (useNamespace)
        servlet = {"/usr/bin/unshare", "--uts", "/bin/sh", "-c", "hostname 127.0.0.1 && exec \"$0\" \"$1\"",
                   servlet[0], servlet[1]};
    launcher = spawn(servlet, root + "/work", root + "/servlet.out");
    waitpid(launcher, nullptr, 0);
    if (!waitFor(root + "/logs/QVFieldModifier_0.log", "Waiting for a request!", 10000))
        die("servlet did not start; see " + root);
    // The dispatcher's first accept may follow the servlet's registration.
    usleep(200000);

    const Map floorRequest = {{"sysClientId", "bench"}, {"sysReply", "True"}, {"In", "x"}};
    const Map assign = {{"sysClientId", "bench"}, {"sysTransName", "Assign"}, {"sysReply", "True"}, {"In", "x"}};
    const Map call = {{"sysClientId", "bench"}, {"sysTransName", "Call"}, {"sysReply", "True"}, {"In", "x"}};
    measure(port, call, 1, 20);  // warm-up, and proof that the call works
    if (measure(port, call, 1, 1).failures != 0) die("transaction Call fails; see " + root + "/logs");

    // Rounds of floor, (a) and (b) in turn; the best round of each counts,
    // so that a burst of load from other processes on the machine hits all
    // three alike instead of one of them. A (b) request costs about four
    // floor round trips: the floor and (a) make four times as many requests
    // per round, so that each round of the three spans about as long, and a
    // quiet spell on the machine favours none of them.
    const int rounds = 5;
    const int perRound = std::max(1, perClient / rounds);
    std::printf("requests per client and round: %d for the floor and (a), %d for (b), in %d rounds; best round "
                "of each shown\n",
                4 * perRound, perRound, rounds);
    std::printf("%-8s %14s %14s %14s %10s %10s\n", "clients", "floor tx/s", "(a) tx/s", "(b) tx/s", "(a)/floor",
                "(b)/4floor");
    for (int clients : {1, 8}) {
        double f = 0, a = 0, b = 0;
        int failures = 0;
        for (int r = 0; r < rounds; ++r) {
            Rate rf = measure(floorPort, floorRequest, clients, 4 * perRound);
            Rate ra = measure(port, assign, clients, 4 * perRound);
            Rate rb = measure(port, call, clients, perRound);
            f = std::max(f, rf.perSecond);
            a = std::max(a, ra.perSecond);
            b = std::max(b, rb.perSecond);
            failures += rf.failures + ra.failures + rb.failures;
        }
        // Ratios of time per request: (a) against one floor round trip,
        // (b) against four.
        std::printf("%-8d %14.0f %14.0f %14.0f %10.2f %10.2f\n", clients, f, a, b, f / a, f / (4 * b));
        if (failures != 0) std::printf("  failed requests: %d\n", failures);
    }
    std::printf("goals: (a)/floor <= 2.00, (b)/4floor <= 1.30\n");

    stopAll();
    std::system(("rm -rf '" + root + "'").c_str());
    return 0;
}
