/*
 * OciConnector - the database connector daemon.
 *
 * Presents every table of one database as an object whose fields are its
 * columns; "Get" and "Set" on any table run the configured "Get sql
 * statement" and "Set sql statement". Optionally polls one table: every
 * row inserted or updated there starts a transaction of the "Polling
 * model" at the engine. The engine (and the console through it) talks to
 * it on the port the engine assigns; it serves one connection at a time.
 *
 * Usage: OciConnector (arguments are ignored). Needs ORACLE_SID,
 * D_EROR_ENGINEHOSTNAME and D_EROR_ENGINESOCKET; D_EROR_CONFIGDIR holds
 * the parameter file "<instance>.cfg" (0600; none without the variable);
 * the database backend's own variables select and locate the database.
 * Writes "<instance>.pid" in the working directory and logs to the
 * standard error it inherits. The table poller keeps a shadow table and a
 * trigger named after the poll table in the database, and its lock
 * "qv_<SID>_<table>.poller" in D_EROR_TID (the working directory without it).
 *
 * Start: the launcher exits 0 after the first fork (1 when a variable is
 * missing); the set-up process registers (waiting for the engine every 2
 * seconds; asking for the lowest-numbered instance with stored parameters
 * whose last run here crashed, stopped in order or is stopping, after
 * waiting for a stopping one to end: CrashedInstance), takes every stored
 * parameter over in the first initialisation (a database that cannot be
 * opened then is waited for as in an outage), forks the daemon, writes the
 * pid file and exits 0 (1 when the host name or the registration fails,
 * or when that stopping instance does not end within the wait, after
 * removing the poller flag's semaphore). It holds the lock
 * "OciConnector.lock" (StartLock) from the look-up to the pid file, so two
 * starts at once never take the same instance back. Stop: "Terminate" is
 * answered at once, once the note "<instance>.stopped" names the stopping
 * daemon; the daemon serves on (each connection given a few seconds for its
 * request) while its poller finishes the request it
 * has out (at most 10 seconds, then it is killed), removes the semaphore
 * and the pid file, leaving the note, and exits 0. SIGTERM
 * ends the daemon at once and leaves the pid file; its poller ends by
 * itself once its exchange is over. A daemon that took an instance back
 * and cannot listen leaves its pid file too. Whatever is left, the next
 * start here takes the instance back; trigger and shadow table stay, so
 * rows written meanwhile go at the next start.
 *
 * Trust: the engine's instance name is used only as a plain file name;
 * request values never reach SQL text (the configured statements run as
 * configured), and table and column names reach DDL only as the plain
 * identifiers the database itself described. Secret parameters are never
 * logged nor answered.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "ConnectorRegistration.h"
#include "CrashedInstance.h"
#include "DaemonStart.h"
#include "InstanceFiles.h"
#include "OciConnector.h"
#include "ParameterFile.h"
#include "PollerWatch.h"
#include "ServletKind.h"
#include "SharedDouble.h"
#include "StartLock.h"

namespace {

const char* const kServletName = "OciConnector";

// The instance this start took back; empty for a new one.
std::string takenOver;

// Names the first missing variable, in the order they are checked; false
// then.
bool environmentComplete() {
    const char* missing = DaemonStart::firstMissing({
        {"ORACLE_SID", " ERR: ORACLE_SID env variable not set"},
        {"D_EROR_ENGINEHOSTNAME", " ERR: D_EROR_ENGINEHOSTNAME env variable not set"},
        {"D_EROR_ENGINESOCKET", " ERR: D_EROR_ENGINESOCKET env variable not set"},
    });
    if (missing != nullptr) std::fprintf(stderr, "%s\n", missing);
    return missing == nullptr;
}

// Bind values are never typed in: a daemon started from a terminal must
// not wait on it.
void detachStandardInput() {
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull < 0) return;
    dup2(devNull, 0);
    if (devNull != 0) close(devNull);
}

std::string readHostName() {
    char name[128] = {0};
    if (gethostname(name, sizeof name - 1) != 0) {
        std::fprintf(stderr, "ERR: gethostname failed\n");
        std::perror("gethostname");
        throw std::runtime_error("main() - gethostname() failed");
    }
    return name;
}

// How long a start waits for a daemon that answered "Terminate" to end: the
// bound of its poller's settling, and a margin for the rest of its stop.
constexpr int kStoppingWaitSecs = PollerWatch::stopBoundSecs + 10;

// Waits for `found` to end when it is stopping; logged. An instance that
// is still stopping after the wait cannot be taken back, and a new,
// unconfigured one in its place would leave its rows waiting: the start
// fails instead.
void awaitStopped(CrashedInstance::Found& found) {
    if (found.stopping == 0) return;
    std::fprintf(stderr, "%s is stopping (its daemon %d answered \"Terminate\"): waiting up to %d seconds for it\n",
                 found.name.c_str(), static_cast<int>(found.stopping), kStoppingWaitSecs);
    if (!CrashedInstance::waitStopped(found, kStoppingWaitSecs * 1000))
        throw std::runtime_error(found.name + " is still stopping: its daemon " + std::to_string(found.stopping) +
                                 " has not ended within " + std::to_string(kStoppingWaitSecs) +
                                 " seconds; not started. A start after it has ended takes " + found.name + " back");
    found.why = "it stopped in order here";
}

// The instance to ask the engine for: of those whose last run here crashed,
// stopped in order or is stopping, the lowest-numbered one with parameters
// of its own gets its name, and with them its poller, back; a later start
// finds it running and takes the next. None when there is no such instance
// (the engine chooses). Throws when that instance is still stopping after
// the wait.
std::string instanceToTakeOver() {
    std::vector<CrashedInstance::Found> found = CrashedInstance::find(kServletName, ".");
    const long configured =
        std::count_if(found.begin(), found.end(), [](const CrashedInstance::Found& f) { return f.configured; });
    if (configured > 1)
        std::fprintf(stderr, "%ld instances here with parameters of their own stopped or crashed: taking the first\n",
                     configured);
    for (CrashedInstance::Found& f : found) {
        if (!f.configured) {
            std::fprintf(stderr, "Not taking over %s (%s): it has no parameters of its own\n", f.name.c_str(),
                         f.why.c_str());
        } else {
            awaitStopped(f);
            std::fprintf(stderr, "Taking over %s: %s\n", f.name.c_str(), f.why.c_str());
            return f.name;
        }
    }
    std::fprintf(stderr, "No stopped or crashed instance here to take over: registering as a new instance\n");
    return "";
}

// Held from the look-up of the instance to take back until the pid file
// names the daemon. Without it (the lock file cannot be made) the start
// goes on as it would alone.
std::unique_ptr<StartLock> takeStartLock() {
    try {
        return std::make_unique<StartLock>(
            kServletName, std::string("Waiting for another start of ") + kServletName + " in this directory");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERR: %s\n", e.what());
        return nullptr;
    }
}

// Registration and the stored parameters: the daemon's identity. Null,
// logged, when the engine refuses it.
OciConnector* registerConnector(SharedDouble& pollerState, const std::string& hostName) {
    ConnectorRegistration::Assignment a;
    try {
        takenOver = instanceToTakeOver();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERR: %s\n", e.what());
        return nullptr;
    }
    try {
        a = ConnectorRegistration::registerWith(kServletName, ServletKind::Connector, hostName, takenOver);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERR: Register::Register() - %s\nERR: Failed registering servlet with Engine!\n",
                     e.what());
        return nullptr;
    }
    auto* connector = new OciConnector(pollerState, hostName, a.name, a.port);
    connector->config.declareParameters();
    ParameterFile(a.name).load(connector->config.configParams);
    connector->config.takeStored();
    ServletParamInfo& sid = connector->config.configParams["Database SID"];
    if (sid.value.empty()) sid.value = std::getenv("ORACLE_SID");
    return connector;
}

// The set-up process's start: the poller flag, the host name, registration.
// The flag is created after the environment checks, so a refused start
// leaves no semaphore, and before the forks that share it. Null, logged and
// with the flag's semaphore removed, when any step fails. Both objects live
// as long as the process, which never deletes them: held in static storage
// they stay reachable to the end, for the sanitizer build's leak check.
OciConnector* setUp() {
    static SharedDouble* pollerState;
    try {
        pollerState = new SharedDouble(1.0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERR: %s\n", e.what());
        return nullptr;
    }
    static OciConnector* connector = nullptr;
    try {
        connector = registerConnector(*pollerState, readHostName());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    if (connector == nullptr) pollerState->semaphore.semaphoreRm();
    return connector;
}

// Forks the daemon, which serves until "Terminate" and never returns here;
// the set-up process writes the pid file, which takes the place of a note
// of a stop in order, lets the start lock go and ends with 0 (1 when the
// fork fails, leaving what it took over as it was).
int startDaemon(OciConnector& connector, std::unique_ptr<StartLock>& lock) {
    const std::string& name = connector.assignedName();
    const std::string pidFile = InstanceFiles::pidFile(name);
    DaemonStart start;
    DaemonStart::Side side = start.background();
    if (side == DaemonStart::Side::Alone) {
        std::fprintf(stderr, "ERR: fork failed: %s\n", std::strerror(start.forkError()));
        connector.finish();
        return 1;
    }
    if (side == DaemonStart::Side::Launcher) {
        if (start.writePidFile(pidFile, 0664))
            CrashedInstance::removeStopNote(name);
        else
            std::fprintf(stderr, "ERR: cannot write pid file %s\n", pidFile.c_str());
        if (lock) lock->release();
        return 0;
    }
    // The daemon holds no lock of its own; only its descriptor goes.
    if (lock) lock->forget();
    // The daemon keeps the default actions: a stop ends it at once.
    start.releaseStopSignals(false);
    connector.reopenInDaemon();
    connector.serve(pidFile, !takenOver.empty());
}

}  // namespace

int main() {
    if (!environmentComplete()) return 1;
    detachStandardInput();
    // The launcher ends at once, writing no pid file; the set-up process (or
    // the launcher itself when the fork fails) goes on.
    DaemonStart detach;
    if (detach.background() == DaemonStart::Side::Launcher) return 0;
    detach.releaseStopSignals(false);
    std::unique_ptr<StartLock> lock = takeStartLock();
    OciConnector* connector = setUp();
    if (connector == nullptr) return 1;
    connector->firstInit();
    return startDaemon(*connector, lock);
}
