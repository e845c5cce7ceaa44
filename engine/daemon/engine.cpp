/*
 * engine - the transaction engine daemon. Runs the transactions ("models")
 * of every file whose name holds ".trs" in D_EROR_TRANSSPECDIR and serves
 * one TCP port, D_EROR_ENGINESOCKET, for transaction requests, the operator
 * console, servlets and its own request children. Takes no arguments.
 *
 * Environment (all required): D_EROR_ENGINEHOSTNAME, D_EROR_PERSISTDIR,
 * D_EROR_TRANSSPECDIR, D_EROR_LOGS, D_EROR_ENGINESOCKET (1..65535),
 * D_EROR_PATH. Files: D_EROR_LOGS/engine.log (appended, never created; else
 * the log goes to /dev/null); "engine.pid", "ConsoleParameters", "#mailshot";
 * D_EROR_PERSISTDIR/TransIdReserve (rewritten whole every few thousand
 * requests, so that ids never repeat across runs) and the phase files.
 * Optional: QV_MAX_MESSAGE_BYTES (largest message read, default 256 MiB);
 * TZ (set to ":/etc/localtime" at start when unset); QV_PRIVATE_IMAGE=off
 * (code left mapped from its files, for profilers).
 *
 * Start: counters, environment, log, specifications, engine state, port,
 * fork; the launcher writes "engine.pid" and exits 0. A failure before that
 * removes the counters' semaphores, leaves no pid file and exits 1. Stop:
 * SIGINT or SIGTERM to the daemon (never to its children): no request is
 * accepted any more, a reply the daemon is sending gets 3 seconds more (a
 * peer that reads nothing has it cut), the request children still running
 * get up to 10 seconds from the signal to finish (those cut after it are
 * logged), then "Terminate" goes to every live servlet, each given 3
 * seconds to take the connection and 3 to answer, and the semaphores and the
 * pid file are removed. A signal repeated meanwhile extends none of these.
 * Failure while serving: a request that cannot be forked is answered "-1"
 * (or closed) and the daemon goes on after a short pause; a message over the
 * size limit or beyond memory closes its own connection only.
 *
 * Trust: any peer may use the port and the console lock is advisory;
 * instance names and the mail address are checked before use.
 */
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "DaemonStart.h"
#include "LocalTimeZone.h"
#include "PrivateImage.h"
#include "model/EngineFiles.h"
#include "model/EngineGlobals.h"
#include "model/EngineLog.h"
#include "daemon/EngineStop.h"
#include "daemon/Messenger.h"
#include "daemon/RequestChildren.h"
#include "daemon/TransIdReserve.h"
#include "PeerClient.h"
#include "ShutdownSignals.h"
#include "model/SpecDirectory.h"
#include "model/TransSpec.h"
#include "TimeText.h"

namespace {

std::string programName = "engine";

[[noreturn]] void failStart(const std::string& text) {
    engineLog(text + "\n");
    clearSems();
    std::exit(1);
}

[[noreturn]] void failStartOnStdout(const std::string& text) {
    std::cout << text << std::flush;
    clearSems();
    std::exit(1);
}

struct Environment {
    std::string logs;
    std::string specDir;
    std::string portText;
    int port = 0;
};

Environment checkEnvironment() {
    const char* missing = DaemonStart::firstMissing({
        {"D_EROR_ENGINEHOSTNAME", " ERR: D_EROR_ENGINEHOSTNAME is not set!"},
        {"D_EROR_PERSISTDIR", " ERR: D_EROR_PERSISTDIR is not set!"},
        {"D_EROR_TRANSSPECDIR", " ERR: D_EROR_TRANSSPECDIR is not set!"},
        {"D_EROR_LOGS", " ERR: D_EROR_LOGS is not set!"},
        {"D_EROR_ENGINESOCKET", " ERR: D_EROR_ENGINESOCKET env variable not set"},
    });
    if (missing != nullptr) failStart(programName + missing);

    Environment env;
    const PeerClient::EngineAddress engine = PeerClient::engineAddress();
    env.portText = engine.portText;
    env.port = engine.port;
    if (env.port == 0) failStart(programName + " ERR: D_EROR_ENGINESOCKET incorrectly set to: " + env.portText);
    if (getenv("D_EROR_PATH") == nullptr) failStart(programName + " ERR: D_EROR_PATH env variable not set");
    env.logs = EngineFiles::logDir();
    env.specDir = EngineFiles::specDir();
    return env;
}

void redirectLog(const Environment& env) {
    std::cout << std::string(50, '-') << "\n"
              << "NOTE: For servlet logs run the following command:\n"
              << "\"touch " << env.logs << "/" << EngineFiles::kLogFile << "\"\n"
              << std::string(50, '-') << std::endl;

    std::string path = env.logs + "/" + EngineFiles::kLogFile;
    engineLog("Setting error file to: " + path + "\n");
    DaemonStart::redirectStandardError(path);
}

// Parsed as SpecDirectory describes; the first failure ends the start.
std::unique_ptr<TransSpec> parseSpecifications(const std::string& dir) {
    std::unique_ptr<TransSpec> spec;
    try {
        std::vector<std::string> names = SpecDirectory::list(dir);
        spec = std::make_unique<TransSpec>();
        SpecDirectory::installAll(*spec, names);
    } catch (const std::exception& e) {
        failStart(e.what());
    }
    engineLog("-------------------------Build Trans spec OK\n");
    return spec;
}

void buildEngineState(const Environment& env, TransSpec* spec) {
    try {
        eInf = EngineInfo(env.specDir, env.port);
        spec->getServletList(eInf.hosts, eInf.basePort);
        eInf.bindServlets();
    } catch (const std::exception& e) {
        failStartOnStdout(std::string(e.what()) + "\n");
    } catch (...) {
        failStartOnStdout(
            "ERR: unknown exception \nERR: Fatal error occured while trying to parse the configuration file\n");
    }
}

void sendTerminate(const std::string& host, const std::string& name, int port) {
    std::map<std::string, std::string> m{
        {"sysClientId", "engine"}, {"sysRequest", "Terminate"}, {"sysServletName", name}};
    engineLog("Sending Terminate command to Servlet: " + name + "\n");
    try {
        // A servlet that cannot be reached is going away either way: no
        // line of its own. Neither one whose host does not take the
        // connection nor one that takes the request and does not answer
        // (stopped, hung) may hold the stop: each wait gets a few seconds.
        const PeerClient::Outcome outcome =
            PeerClient(host, port).readDeadline(EngineStop::terminateReplySecs).exchange(m);
        if (outcome == PeerClient::Outcome::Closed || outcome == PeerClient::Outcome::Broken)
            engineLog("Stopping: no answer to Terminate from " + name + " within " +
                      std::to_string(EngineStop::terminateReplySecs) + " seconds\n");
        auto status = m.find("sysResultStatus");
        if (status != m.end() && status->second != "0")
            engineLog("ERR: Terminating connector: " + name + "\n" + m["sysResultString"] + "\n");
    } catch (const std::exception&) {
        // The socket has logged why the host cannot be reached; go on.
    }
}

// Every live servlet, host by host in name order, types and instances in
// name order, as the registry holds them.
void terminateServlets() {
    engineLog("Terminating Servlets\n");
    for (const auto& [hostName, host] : eInf.hosts) {
        engineLog("Processing host: " + hostName + "\n");
        for (const auto& [typeName, type] : host.types) {
            engineLog("Processing Servlets with Name: " + typeName + "\n");
            for (const auto& [instanceName, instance] : type.instances)
                if (instance.live) sendTerminate(hostName, instanceName, instance.port);
        }
    }
}

// The request children still running after the bound go on under servlets
// that are about to close: their transactions are cut, and the log says
// which, so that an operator can look at each one.
void logCutRequests(double idBase) {
    const std::vector<pid_t> running = RequestChildren::running();
    engineLog("Stopping: " + std::to_string(running.size()) + " children still running after " +
              std::to_string(EngineStop::drainBoundSecs) + " seconds; terminating the servlets under them\n");
    for (pid_t child : running) {
        const std::string id = RequestChildren::transactionOf(child, EngineFiles::persistDir(), idBase);
        engineLog(id.empty() ? "Stopping: cut child " + std::to_string(child) + " (no transaction recorded)\n"
                             : "Stopping: cut transaction " + id + " (child " + std::to_string(child) + ")\n");
    }
}

// SIGINT or SIGTERM has ended the dispatcher: no request is taken any
// more. The transactions still running call servlets, so they finish
// (within the bound) before the servlets are told to terminate.
void stopInOrder(Messenger& messenger) {
    // Every wait from here on is bounded from the first signal; a further
    // one has nothing left to ask, and an interrupted read of a servlet's
    // answer would start its deadline again (a supervisor that repeats
    // SIGTERM would hold the stop for as long as it repeats it).
    holdStopSignals();
    EngineStop::watchListener(-1);
    messenger.listener.closeListener();
    engineLog("Stopping: no new request is accepted; waiting up to " + std::to_string(EngineStop::drainBoundSecs) +
              " seconds from the stop for the request children still running\n");
    if (messenger.children.awaitAll(EngineStop::drainLeftMs()))
        engineLog("Stopping: every request child has ended\n");
    else
        logCutRequests(eInf.transIdBase);
    runStatus = false;
    clearSems();
    terminateServlets();
}

void setDaemonSignals() {
    signal(SIGCHLD, SIG_IGN);
    EngineStop::install();
    signal(SIGALRM, SIG_DFL);
    signal(SIGHUP, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc > 0 && argv[0] != nullptr) programName = argv[0];
    LocalTimeZone::pin();
    PrivateImage::adopt();
    try {
        createCounters();
    } catch (const std::exception& e) {
        failStart(e.what());
    }

    Environment env = checkEnvironment();

    std::string startText = ctimeNow();
    engineLog(std::string(37, '-') + "\n" + programName + " Daemon started: " + startText);
    redirectLog(env);

    std::unique_ptr<TransSpec> spec = parseSpecifications(env.specDir);
    buildEngineState(env, spec.get());

    // The port is opened before the fork, so that a start that cannot serve
    // fails with status 1 and leaves no pid file.
    std::unique_ptr<Messenger> messenger;
    try {
        messenger = std::make_unique<Messenger>(eInf, spec.get());
        messenger->ids = std::make_unique<TransIdReserve>(EngineFiles::persistDir());
        eInf.transIdBase = messenger->ids->base();
    } catch (const std::exception& e) {
        std::cout << e.what() << std::endl;
        failStart(e.what());
    }

    signal(SIGTTOU, SIG_IGN);
    // A stop that comes as soon as the pid file is there waits until the
    // daemon has its handlers, which remove the semaphores.
    DaemonStart start;
    DaemonStart::Side side = start.background();
    // Without a daemon the launcher would serve in its place, holding up its
    // caller and writing no pid file: a start that cannot fork fails.
    if (side == DaemonStart::Side::Alone)
        failStart(programName + " ERR: fork() failed: " + std::strerror(start.forkError()));
    if (side == DaemonStart::Side::Launcher) {
        // Without the file the daemon runs on all the same.
        start.writePidFile(EngineFiles::kPidFile, 0644);
        return 0;
    }

    setDaemonSignals();
    start.releaseStopSignals();
    eInf.startDate = startText;
    try {
        messenger->run();
    } catch (const std::exception& e) {
        engineLog(std::string(e.what()) + "\n");
    }
    if (EngineStop::requested()) stopInOrder(*messenger);
    // Nobody else removes the counters' semaphores once the daemon is gone.
    clearSems();
    unlink(EngineFiles::kPidFile);
    engineLog("Messenger terminated.\nStopping Main engine  " + ctimeNow() + "Stopped.... \n" + std::string(31, '-') +
              "\n");
    return 0;
}
