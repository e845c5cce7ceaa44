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
// Starts bin/engine and bin/QVFieldModifier with the test kit in a temporary
// tree (logs present, audit trail off; QV_KEEP_TMP keeps it for inspection),
// and stops them at the end. As root the servlet runs in a UTS namespace
// named 127.0.0.1; otherwise the machine's host name must be a plain name
// that resolves.
// Usage: bench_engine [(b) requests per client, default 500; the floor and (a)
// make four times as many]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "EngineProcess.h"
#include "Forked.h"
#include "PortBlock.h"
#include "SocketObj.h"
#include "timeout.h"

namespace {

using Map = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

const char* const kServlet = "QVFieldModifier_0";

// The floor: what any fork-per-connection server of this protocol costs.
// Logs like the engine does: to a file.
std::string floorServer(int port, const std::string& log) {
    if (!std::freopen(log.c_str(), "a", stderr)) return "no log";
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
    auto start = Clock::now();
    std::vector<std::unique_ptr<Forked>> running;
    for (int c = 0; c < clients; ++c)
        running.push_back(std::make_unique<Forked>([&] {
            int failures = 0;
            for (int i = 0; i < count; ++i)
                if (!roundTrip(port, request)) ++failures;
            return std::to_string(failures);
        }));
    int failures = 0;
    for (auto& client : running) {
        Forked::Outcome done = client->wait(600000);
        failures += done.exitCode == 0 ? std::atoi(done.result.c_str()) : count;
    }
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    return {clients * count / secs, failures};
}

// The host the servlet registers under, and how it is started there.
std::string servletHost() {
    if (EngineProcess::servletHostsWork()) return "127.0.0.1";
    char buf[256] = {};
    gethostname(buf, sizeof buf - 1);
    std::string host = buf;
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host;
}

void startServlet(EngineProcess& engine, const std::string& host) {
    pid_t launcher;
    if (EngineProcess::servletHostsWork()) {
        launcher = engine.launchServlet("QVFieldModifier", kServlet, host);
    } else {
        engine.tree.touchLog(std::string(kServlet) + ".log");
        engine.servlets.push_back(kServlet);
        launcher = Daemon::start(Daemon::binPath("QVFieldModifier"), {kServlet}, engine.env, engine.tree.work(),
                                 engine.servletOutFile(kServlet));
    }
    if (Daemon::wait(launcher, 15000) != 0 ||
        !EngineProcess::waitForText(engine.servletLogFile(kServlet), "Waiting for a request!", 10000))
        throw std::runtime_error("servlet did not start; see " + engine.servletOutFile(kServlet));
}

void benchmark(int perClient) {
    EngineProcess engine;
    PortBlock floorPorts(1);
    const int port = engine.port();
    const int floorPort = floorPorts.port(0);
    Files::write(engine.tree.work() + "/ConsoleParameters", std::string("auditTrail\0false\0", 17));
    const std::string host = servletHost();
    const std::string assignSpec = "Assign:\n{\n  a = \"1\"\n  b = a\n  if b == \"1\"\n  {\n    c = \"yes\"\n  }\n}\n";
    const std::string callSpec = "Call:\n{\n  sysConcatenatedKey = \"Out\"\n  sysConcatenate0 = In\n  run_method " +
                                 host + ":QVFieldModifier_0.Concatenator.Get\n}\n";
    engine.addSpec("bench.trs", assignSpec + callSpec);

    Forked floor([&] { return floorServer(floorPort, engine.tree.logs() + "/floor.log"); });
    if (!engine.startOrFail()) throw std::runtime_error("engine did not start; see " + engine.logFile());
    startServlet(engine, host);
    // The dispatcher's first accept may follow the servlet's registration.
    usleep(200000);

    const Map floorRequest = {{"sysClientId", "bench"}, {"sysReply", "True"}, {"In", "x"}};
    const Map assign = {{"sysClientId", "bench"}, {"sysTransName", "Assign"}, {"sysReply", "True"}, {"In", "x"}};
    const Map call = {{"sysClientId", "bench"}, {"sysTransName", "Call"}, {"sysReply", "True"}, {"In", "x"}};
    measure(port, call, 1, 20);  // warm-up, and proof that the call works
    if (measure(port, call, 1, 1).failures != 0)
        throw std::runtime_error("transaction Call fails; see " + engine.tree.logs());
    // Rounds of floor, (a) and (b) in turn; the best round of each counts,
    // so that a burst of load from other processes on the machine hits all
    // three alike instead of one of them. A (b) request costs about four
    // floor round trips: the floor and (a) make four times as many requests
    // per round, so that each round of the three spans about as long, and a
    // quiet spell on the machine favours none of them.
    const int rounds = 5;
    const int perRound = std::max(1, perClient / rounds);
    std::printf(
        "requests per client and round: %d for the floor and (a), %d for (b), in %d rounds; best round "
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
}

}  // namespace

int main(int argc, char** argv) {
    const int perClient = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    try {
        benchmark(perClient);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_engine: %s\n", e.what());
        return 1;
    }
    return 0;
}
