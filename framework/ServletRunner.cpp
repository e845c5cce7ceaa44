#include "ServletRunner.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <stdexcept>
#include <unistd.h>

#include "LocalTimeZone.h"
#include "PrivateImage.h"
#include "AtomicFile.h"
#include "DaemonCommand.h"
#include "DaemonStart.h"
#include "FrameworkGlobals.h"
#include "InstanceFiles.h"
#include "ParameterFile.h"
#include "PeerClient.h"
#include "Register.h"
#include "SetParam.h"
#include "ServletRunnerProc.h"
#include "ShutdownSignals.h"
#include "SocketObj.h"
#include "printMap.h"
#include "TimeText.h"

namespace {

const std::string dashes22(22, '-');
const std::string dashes31(31, '-');
const std::string dashes50(50, '-');

// The process that owns the program's semaphore sets: the launcher until
// the daemonising fork, the daemon afterwards. 0 before a runner exists.
pid_t ownerPid = 0;
// Set in the daemon once the launcher has written the pid file; read by
// the signal handler, so it is never changed after signals are unblocked.
std::string daemonPidFile;
pid_t daemonPid = 0;

void removeSemaphores() {
    if (!tidFile.removed()) tidFile.semaphoreRm();
    if (!pollerState.semaphore.removed()) pollerState.semaphore.semaphoreRm();
}

void removeDaemonPidFile() {
    if (!daemonPidFile.empty() && getpid() == daemonPid) unlink(daemonPidFile.c_str());
}

std::map<std::string, std::string> withoutSecret(const BaseServlet& servlet,
                                                 const std::map<std::string, std::string>& reply) {
    return SetParam::withoutSecret(servlet.configParams, reply);
}

bool isDaemonSide(const std::string& command) {
    return command == "Set Param" || command == "Set Run State" || command == "Terminate" || command == "Pinger Update";
}

// A request child serves one request and ends; it never returns.
[[noreturn]] void serveInChild(SocketObj& connection, BaseServlet& servlet,
                               const std::map<std::string, std::string>& request) {
    servlet.forkedForRequest();
    // Only the daemon shuts the program down: a signal to a child must not
    // remove the semaphores that the daemon and its other children use.
    installShutdownHandler(SIGINT, SIG_DFL);
    installShutdownHandler(SIGTERM, SIG_DFL);
    // The child's log lines go out in one write at its end (and one before
    // servlet code runs, see ServletRunnerProc) instead of one per line.
    static char logBuffer[16384];
    std::setvbuf(stderr, logBuffer, _IOFBF, sizeof logBuffer);
    connection.closeListener();
    try {
        ServletRunnerProc proc(connection, servlet);
        proc.terminating = !runStatus;
        proc.run(request);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "ERR: unknown failure in request child\n");
    }
    std::fprintf(stderr, "Transaction completed.\n%s\n", dashes31.c_str());
    connection.closeSock();
    std::fflush(nullptr);
    _exit(0);
}

}  // namespace

void sigTerm(int) {
    static const char received[] = "childSigTerm >> ***** Term sig received *****\n";
    static const char cleared[] = "1 - Cleared poller semaphore\n";
    ssize_t ignored = write(2, received, sizeof received - 1);
    runStatus = false;
    // Written without the semaphore: this process may be the one holding it.
    if (pollerState.attached) *pollerState.shared = 0;
    sleep(1);
    removeSemaphores();
    ignored = write(2, cleared, sizeof cleared - 1);
    (void)ignored;
    removeDaemonPidFile();
    _exit(0);
}

void ServletRunner::releaseProgramResources() {
    if (ownerPid != 0 && getpid() != ownerPid) return;
    removeSemaphores();
    removeDaemonPidFile();
}

ServletRunner::ServletRunner(BaseServlet& s, int argc, char** argv) : servlet(s) {
    ownerPid = getpid();
    LocalTimeZone::pin();
    PrivateImage::adopt();
    servlet.procName = (argc > 0 && argv[0]) ? argv[0] : "";
    std::string requestedName = (argc > 1 && argv[1]) ? argv[1] : "";

    checkEnvironment();
    installShutdownHandler(SIGTERM, sigTerm);
    installShutdownHandler(SIGINT, sigTerm);
    if (servlet.servletTypeName.empty()) throw std::runtime_error(servlet.procName + " ERR: No connector Name!");

    const PeerClient::EngineAddress engine = PeerClient::engineAddress();
    servlet.engineHostName = engine.host;
    // Anything past 65535 (or 0) would silently name another port, so it
    // counts as incorrectly set too.
    servlet.enginePort = engine.port;
    if (servlet.enginePort == 0)
        throw std::runtime_error(servlet.procName + "ERR: environment variable D_EROR_ENGINESOCKET incorrectly set!");

    runStatus = true;
    try {
        Register registration(servlet, requestedName);
    } catch (const std::exception& e) {
        throw std::runtime_error(servlet.procName + "ERR: Register() - " + e.what());
    }

    request.clear();
    if (servlet.connectorState != 1) {
        try {
            servlet.init(request);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ERR: Servlet::init() - %s\n", e.what());
            servlet.suspend();
        }
    }

    daemonise();
    redirectLog();
    signal(SIGCHLD, SIG_IGN);
}

void ServletRunner::checkEnvironment() {
    const char* missing = DaemonStart::firstMissing({
        {"D_EROR_TMP", " ERR: D_EROR_TMP is not set!"},
        {"D_EROR_TID", " ERR: D_EROR_TID is not set!"},
        {"D_EROR_LOGS", " ERR: D_EROR_LOGS is not set!"},
        {"D_EROR_PATH", " ERR: D_EROR_PATH is not set!"},
        {"D_EROR_CONFIGDIR", " ERR: D_EROR_CONFIGDIR is not set!"},
        {"D_EROR_ENGINEHOSTNAME", " ERR: D_EROR_ENGINEHOSTNAME env variable not set"},
        {"D_EROR_ENGINESOCKET", " ERR: D_EROR_ENGINESOCKET env variable not set"},
    });
    if (missing != nullptr) throw std::runtime_error(servlet.procName + missing);
}

void ServletRunner::daemonise() {
    pidFile = InstanceFiles::pidFile(servlet.assignedName);
    // A signal between the fork and the launcher's exit would make the
    // launcher remove the semaphores the daemon is about to use.
    DaemonStart start;
    DaemonStart::Side side = start.background();
    if (side == DaemonStart::Side::Launcher) {
        ourPid = start.daemonPid();
        AtomicFile::Outcome written = start.writePidFile(pidFile, 0644);
        if (!written)
            std::fprintf(stderr, "ERR: cannot write pid file %s: %s\n", pidFile.c_str(), std::strerror(written.error));
        _exit(0);
    }
    if (side == DaemonStart::Side::Daemon) {
        ourPid = 0;
        daemonPidFile = pidFile;
    } else {
        ourPid = -1;
        std::fprintf(stderr, "%s fork() failed, running on as the daemon: %s\n", servlet.procName.c_str(),
                     std::strerror(start.forkError()));
    }
    daemonPid = getpid();
    ownerPid = daemonPid;
    start.releaseStopSignals();

    std::fprintf(stderr, "%s\n%s Daemon started: %sPID = %d\n", dashes50.c_str(), servlet.procName.c_str(),
                 ctimeNow().c_str(), static_cast<int>(daemonPid));
    std::printf("%s\n%s\nNOTE: For servlet logs run the following command:\n\"touch %s\"\n%s\n", dashes50.c_str(),
                dashes50.c_str(), InstanceFiles::logFile(servlet.assignedName).c_str(), dashes50.c_str());
    // Request children end with _exit and must not inherit unwritten output.
    std::fflush(stdout);
}

void ServletRunner::redirectLog() {
    std::string path = InstanceFiles::logFile(servlet.assignedName);
    std::fprintf(stderr, "Setting error file to: %s\n", path.c_str());
    DaemonStart::redirectStandardError(path);
}

void ServletRunner::run() {
    // A servlet whose init failed at start-up still takes method calls
    // until "Set Run State" halts it.
    servlet.activate();
    SocketObj listener;
    try {
        listener = SocketObj(servlet.assignedPort);
        // The engine takes an orderly close without an answer for a
        // bracket made; every request here is answered, so a request child
        // (or this daemon, before or in the fork) that dies first must
        // break the exchange instead.
        listener.resetUnanswered();
    } catch (const std::exception& e) {
        throw std::runtime_error(servlet.procName + "ERR: SocketObj() - " + e.what());
    }

    removeAbandonedTemporaries();
    settle_.noteStart(servlet.assignedName);
    AcceptLoop(listener, "ServletRunner::run()").run(*this);
    held_.serve();
    stopDaemon(listener);
}

// A request child killed at the rename of the instance's ".tid" or
// ".files" (or the daemon at that of its ".cfg") leaves the temporary it
// was to rename, which nothing else ever removes. Before the first request,
// so none of this run's children is writing; a child of the last run that
// still writes keeps its own.
void ServletRunner::removeAbandonedTemporaries() {
    const std::string& instance = servlet.assignedName;
    for (const std::string& path : {InstanceFiles::openTransactionFile(instance),
                                    InstanceFiles::ownedFilesFile(instance), InstanceFiles::parameterFile(instance)}) {
        if (path.empty()) continue;
        for (const std::string& name : AtomicFile::removeAbandoned(path))
            std::fprintf(stderr, "Removed %s/%s, left by a process that is gone\n",
                         AtomicFile::directoryOf(path).c_str(), name.c_str());
    }
}

// Both settles run to their own ends: the poller's in-flight transaction
// and the transactions open in the file overlap but are not the same.
bool ServletRunner::serving() {
    if (runStatus) return true;
    const bool servletSettling = servlet.settling();
    const bool transactionsOpen = settle_.settling();
    return servletSettling || transactionsOpen;
}

void ServletRunner::idle(bool waitBegins) {
    held_.serve();
    servlet.idle();
    if (waitBegins)
        std::fprintf(stderr, "%s\nWaiting for a request! on port: %d\n", dashes22.c_str(), servlet.assignedPort);
}

// While settling the loop must look at the open-transaction file again
// soon, also for a servlet that otherwise waits in accept.
int ServletRunner::idleMs() const {
    int ms = servlet.idleMs();
    // A held command is looked at each turn, whatever the servlet says.
    if (!held_.empty() && ms < 0) ms = TransactionSettle::turnMs;
    if (!settle_.active()) return ms;
    return ms < 0 || ms > TransactionSettle::turnMs ? TransactionSettle::turnMs : ms;
}

void ServletRunner::serveConnection(SocketObj& listener) {
    request.clear();
    ++servlet.requestsReceived;
    listener >> request;

    if (request.count("sysClientId") == 0) {
        request["sysResultStatus"] = "-1";
        request["sysResultString"] = "ERR: No sysTransId parameter found in request or missing sysClientId";
        listener << withoutSecret(servlet, request);
        return;
    }
    bool acknowledged = false;
    auto reply = request.find("sysReply");
    if (reply != request.end() && reply->second == "False") {
        request["sysResultStatus"] = "0";
        request["sysResultSting"] = "OK";
        listener << withoutSecret(servlet, request);
        listener.closeSock();
        acknowledged = true;
    }

    auto command = request.find("sysRequest");
    std::string name = command == request.end() ? "" : command->second;
    if (!runStatus && isDaemonSide(name))
        refuseWhileStopping(listener, request, acknowledged);
    else if (isDaemonSide(name) && held_.mustWait(request))
        held_.hold(listener, request, acknowledged);
    else if (isDaemonSide(name))
        serveDaemonSide(listener, request, acknowledged);
    else
        forkRequestChild(listener);
}

bool ServletRunner::terminating() const { return !runStatus; }

bool ServletRunner::holds(const std::map<std::string, std::string>& command) { return servlet.holdsCommand(command); }

void ServletRunner::serveHeld(SocketObj& connection, std::map<std::string, std::string>& command, bool acknowledged) {
    serveDaemonSide(connection, command, acknowledged);
}

void ServletRunner::refuseHeld(SocketObj& connection, std::map<std::string, std::string>& command, bool acknowledged) {
    refuseWhileStopping(connection, command, acknowledged);
}

// Once "Terminate" has been served, the servlet's own commands would start
// what the stop is ending (a poller): they are refused.
void ServletRunner::refuseWhileStopping(SocketObj& connection, std::map<std::string, std::string>& command,
                                        bool acknowledged) {
    if (acknowledged) return;
    command["sysResultStatus"] = "-1";
    command["sysResultString"] = "ERR: sysRequest() - servlet is terminating";
    connection << withoutSecret(servlet, command);
}

void ServletRunner::serveDaemonSide(SocketObj& connection, std::map<std::string, std::string>& command,
                                    bool acknowledged) {
    DaemonCommand::serve(
        command,
        [&] {
            std::fprintf(stderr, " RECEIVED TERMINATE REQUEST\n");
            runStatus = false;
            pollerState = false;
            servlet.finish(command);
            settle_.begin();
        },
        [&](std::map<std::string, std::string>& r) { sysRequest(servlet, r); });
    if (acknowledged) return;
    DaemonCommand::reply(connection, command, servlet.configParams, printMap);
}

void ServletRunner::forkRequestChild(SocketObj& listener) {
    // Output that servlet code left buffered in the daemon would otherwise
    // be written again by every child (costs nothing when there is none).
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid < 0)
        std::fprintf(stderr, "%s->fork() failed creating a child\n", servlet.procName.c_str());
    else if (pid == 0)
        serveInChild(listener, servlet, request);
    // The child usually starts on this processor, behind the daemon: let it
    // run first, as the caller waits for its reply, not for the daemon's
    // next accept.
    sched_yield();
}

void ServletRunner::sysRequest(BaseServlet& s, std::map<std::string, std::string>& req) {
    const std::string& command = req["sysRequest"];
    if (command == "Set Param") {
        SetParam change(s.configParams, req);
        const std::string name = req["sysParamName"];
        const ServletParamInfo before = s.configParams.at(name);
        const bool refusalUndoes = !s.refusedParamStays();
        callInit = change.take();
        ParameterFile(s.assignedName).save(s.configParams);
        if (callInit) {
            req["sysRefresh"] = "True";
            try {
                s.init(req);
            } catch (const std::exception&) {
                if (!refusalUndoes) throw;
                // The answer says the change failed: it must not take
                // effect at the next start either.
                s.configParams[name] = before;
                std::fprintf(stderr, "Set Param refused: %s keeps its value\n", name.c_str());
                try {
                    ParameterFile(s.assignedName).save(s.configParams);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "ERR: %s\n", e.what());
                }
                throw;
            }
        }
        if (req.count("sysOpResult") == 0) req["sysOpResult"] = "";
    } else if (command == "Set Run State") {
        if (req.count("sysState") == 0) throw std::runtime_error("No sysState found in data for command Set Run State");
        if (req["sysState"] == "Run") {
            s.activate();
            req["sysService"] = "Start Servlet";
            s.service(req);
            s.init(req);
        } else {
            s.suspend();
            req["sysService"] = "Halt Servlet";
            s.service(req);
            pollerState = false;
        }
    } else if (command == "Pinger Update") {
        s.service(req);
    }
}

void ServletRunner::stopDaemon(SocketObj& listener) {
    pollerState = false;
    listener.closeListener();
    // Lets request children still at work finish with the semaphores.
    sleep(1);
    removeSemaphores();
    std::fprintf(stderr,
                 "2 - Cleared poller semaphore\nServlet #  Terminated.\nStopping Servlet %s %sStopped.... \n%s\n",
                 servlet.assignedName.c_str(), ctimeNow().c_str(), dashes31.c_str());
    removeDaemonPidFile();
}
