/*
 * Runs one servlet program as real processes. The launcher started by startServlet() must exit 0,
 * and then waitDaemon() reads the daemon's pid from its pid file and waits for it to serve.
 * request() talks to the daemon over a RawClient on ports.port(1). All paths come from the
 * TempTree and the instance name. Waits are bounded by Patience::bound of the given time-out and
 * poll at short intervals, and the destructor stops any process still running.
 */
#include "ServletHarness.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

#include "Files.h"
#include "IpcGuard.h"
#include "Patience.h"
#include "PersistStream.h"
#include "RawClient.h"
#include "RawFraming.h"

namespace {

using Clock = std::chrono::steady_clock;

// Connects once the daemon listens; a refused connect means not yet.
RawClient connectWhenListening(int port, int timeoutMs) {
    // Constructing a RawClient throws while nothing listens. This retries every 20 ms until the
    // deadline and then rethrows the last error to the caller.
    auto deadline = Clock::now() + std::chrono::milliseconds(Patience::bound(timeoutMs));
    for (;;) {
        try {
            return RawClient(port);
        } catch (const std::exception&) {
            if (Clock::now() >= deadline) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

}  // namespace

// The instance defaults to program + "_0", for example "ChargeDesk_0". tree is declared after
// instance, so it is built after it and can use the name for the log file.
ServletHarness::ServletHarness(std::string prog, std::string inst, bool logPresent)
    : program(std::move(prog)),
      instance(inst.empty() ? program + "_0" : std::move(inst)),
      tree(logPresent ? std::vector<std::string>{instance + ".log"} : std::vector<std::string>{}) {}

ServletHarness::~ServletHarness() {
    // The daemon gets SIGTERM and up to 10 s to end. A launcher still unreaped (launcher > 0) is
    // killed outright.
    if (daemon > 0 && Daemon::alive(daemon)) Daemon::stop(daemon, SIGTERM, 10000);
    if (launcher > 0) Daemon::stop(launcher, SIGKILL, 5000);
}

ServletHarness::Map ServletHarness::registrationReply() const {
    return {{"sysResultStatus", "0"},
            {"sysResultString", "OK"},
            {"sysAssignedName", instance},
            {"sysAssignedPort", std::to_string(servletPort())}};
}

void ServletHarness::storeParams(const std::string& cfgPath, const Map& values) {
    std::map<std::string, ServletParamInfo> stored;
    for (const auto& [name, value] : values) {
        // Each parameter is marked set as well as given its value.
        stored[name].set = true;
        stored[name].value = value;
    }
    PersistStream out(cfgPath, std::ios::out);
    out << stored;
    out.close();
}

void ServletHarness::startEngine() { startEngine(registrationReply()); }

void ServletHarness::startEngine(const Map& reply) {
    // Only one connection, the registration, is scripted on this engine.
    engine = std::make_unique<FakePeer>(ports.base(), std::vector<FakePeer::Conn>{FakePeer::reply(reply)});
}

Daemon::Env ServletHarness::env() const {
    Daemon::Env e = tree.env(ports.base());
    // The trace path is set on every start, and startServlet()'s extraEnv can override it.
    e["TESTSERVLET_TRACE"] = tracePath();
    return e;
}

void ServletHarness::startServlet(const std::vector<std::string>& args, const Map& extraEnv,
                                  const std::vector<std::string>& unset) {
    Daemon::Env e = env();
    for (const auto& [k, v] : extraEnv) e[k] = v;
    // Removals run after additions, so a name found in both unset and extraEnv ends up unset.
    for (const auto& k : unset) e.erase(k);
    launcher = Daemon::start(Daemon::binPath(program), args, e, tree.work(), outPath());
}

int ServletHarness::waitLauncher(int timeoutMs) {
    int status = Daemon::wait(launcher, timeoutMs);
    // On time-out the launcher keeps its pid so the destructor can still kill it. Once reaped it
    // becomes -1 and is not waited on or killed again.
    if (status != -1) launcher = -1;
    return status;
}

bool ServletHarness::waitDaemon(int timeoutMs) {
    int status = waitLauncher(timeoutMs);
    // A launcher killed by a signal or exiting nonzero counts as failure.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    if (!Daemon::waitForFile(pidPath(), timeoutMs)) return false;
    daemon = Daemon::readPidFile(pidPath());
    // A pid file that names a dead process fails here rather than in later requests.
    if (daemon <= 0 || !Daemon::alive(daemon)) return false;
    // The daemon announces in its log each time it waits for a connection;
    // without a log file request() waits for the port instead.
    if (!Files::exists(logPath())) return true;
    auto deadline = Clock::now() + std::chrono::milliseconds(Patience::bound(timeoutMs));
    while (log().find("Waiting for a request! on port: ") == std::string::npos) {
        // This gives up early if the daemon dies during the wait instead of sleeping out the whole
        // deadline.
        if (Clock::now() >= deadline || !Daemon::alive(daemon)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

ServletHarness::Map ServletHarness::request(const Map& m, int timeoutMs) {
    RawClient client = connectWhenListening(servletPort(), timeoutMs);
    // A failed send yields an empty map, just as a close without a reply does.
    if (!client.send(m)) return {};
    return client.readMap(timeoutMs);
}

bool ServletHarness::closedWithoutReply(const Map& m, int timeoutMs) {
    RawClient client = connectWhenListening(servletPort(), timeoutMs);
    client.send(m);
    std::vector<std::string> message;
    return !client.readMessage(message, timeoutMs);
}

ServletHarness::Map ServletHarness::terminate() {
    Map reply = request({{"sysClientId", "test"}, {"sysRequest", "Terminate"}, {"sysReply", "True"}});
    // The result of the wait is discarded, so callers that need it call daemonGone() themselves.
    daemonGone(kStopWaitMs);
    return reply;
}

// With no daemon pid known (still -1), the daemon counts as gone at once.
bool ServletHarness::daemonGone(int timeoutMs) { return daemon <= 0 || Daemon::waitGone(daemon, timeoutMs); }

std::string ServletHarness::pidPath() const { return tree.work() + "/" + instance + ".pid"; }
std::string ServletHarness::logPath() const { return tree.logs() + "/" + instance + ".log"; }
std::string ServletHarness::cfgPath() const { return tree.config() + "/" + instance + ".cfg"; }
std::string ServletHarness::tidPath() const { return tree.tid() + "/" + instance + ".tid"; }
std::string ServletHarness::tracePath() const { return tree.root() + "/trace"; }
std::string ServletHarness::outPath() const { return tree.root() + "/out"; }
std::string ServletHarness::output() const { return Files::read(outPath()); }
std::string ServletHarness::log() const { return Files::read(logPath()); }

bool ServletHarness::waitForLog(const std::string& text, size_t from, int timeoutMs) const {
    auto deadline = Clock::now() + std::chrono::milliseconds(Patience::bound(timeoutMs));
    for (;;) {
        std::string bytes = log();
        // Only matches starting at or after from count. With from = 120, text found at byte 80
        // does not count.
        if (bytes.size() > from && bytes.find(text, from) != std::string::npos) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<std::string> ServletHarness::traceLines() const {
    std::vector<std::string> lines;
    std::istringstream in(Files::read(tracePath()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> ServletHarness::tidRecords() const { return Files::records(tidPath()); }

bool semaphoreSetsAre(int n) {
    // Outside a private IPC namespace the count would include other processes' sets, so it is not
    // checked.
    if (!IpcGuard::isolated()) return true;
    return IpcGuard::semaphoreSets() == n;
}
