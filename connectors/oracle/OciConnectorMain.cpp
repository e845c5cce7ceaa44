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
 * trigger named after the poll table in the database.
 *
 * Start: the launcher exits 0 after the first fork (1 when a variable is
 * missing); the set-up process registers (waiting for the engine every 2
 * seconds), runs the first initialisation, forks the daemon, writes the
 * pid file and exits 0 (1 when the host name or the registration fails,
 * after removing the poller flag's semaphore). Stop: "Terminate" stops the
 * poller (bounded), removes the semaphore and the pid file and exits 0.
 * SIGTERM ends the daemon at once and leaves the pid file and the poller.
 *
 * Trust: the engine's instance name is used only as a plain file name;
 * request values never reach SQL text (the configured statements run as
 * configured), and table and column names reach DDL only as the plain
 * identifiers the database itself described. Secret parameters are never
 * logged nor answered.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "AtomicFile.h"
#include "ConnectorRegistration.h"
#include "OciConnector.h"
#include "ParameterFile.h"
#include "SharedDouble.h"

namespace {

const char* const kServletName = "OciConnector";
const int kServletType = 1;

// The first missing variable, in the order they are checked; null when
// all are set.
const char* missingVariable() {
    for (const char* name : {"ORACLE_SID", "D_EROR_ENGINEHOSTNAME", "D_EROR_ENGINESOCKET"})
        if (std::getenv(name) == nullptr)
            return name;
    return nullptr;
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

void writePidFile(const std::string& path, pid_t pid) {
    if (!AtomicFile::write(path, std::to_string(pid) + "\n", AtomicFile::umasked(0664)))
        std::fprintf(stderr, "ERR: cannot write pid file %s\n", path.c_str());
}

// Registration and the stored parameters: the daemon's identity.
OciConnector* registerConnector(SharedDouble& pollerState, const std::string& hostName) {
    ConnectorRegistration::Assignment a;
    try {
        a = ConnectorRegistration::registerWith(kServletName, kServletType, hostName);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERR: Register::Register() - %s\nERR: Failed registering servlet with Engine!\n", e.what());
        return nullptr;
    }
    auto* connector = new OciConnector(pollerState, hostName, a.name, a.port);
    connector->config.declareParameters();
    ParameterFile(a.name).load(connector->config.configParams);
    ServletParamInfo& sid = connector->config.configParams["Database SID"];
    if (sid.value.empty())
        sid.value = std::getenv("ORACLE_SID");
    return connector;
}

}  // namespace

int main() {
    if (const char* name = missingVariable()) {
        std::fprintf(stderr, " ERR: %s env variable not set\n", name);
        return 1;
    }
    // Bind values are never typed in: a daemon started from a terminal must
    // not wait on it.
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) {
        dup2(devNull, 0);
        if (devNull != 0)
            close(devNull);
    }
    pid_t launcher = fork();
    if (launcher > 0)
        return 0;

    // Created after the checks above, so a refused start leaves no
    // semaphore; removed on every failing exit below. Both objects live as
    // long as the process, which never deletes them: held in static storage
    // they stay reachable to the end, for the leak check of the sanitizer build.
    static SharedDouble* pollerState;
    try {
        pollerState = new SharedDouble(1.0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERR: %s\n", e.what());
        return 1;
    }
    std::string hostName;
    try {
        hostName = readHostName();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        pollerState->semaphore.semaphoreRm();
        return 1;
    }
    static OciConnector* connector = registerConnector(*pollerState, hostName);
    if (connector == nullptr) {
        pollerState->semaphore.semaphoreRm();
        return 1;
    }

    std::map<std::string, std::string> first;
    try {
        connector->init(first);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERR: init() - %s\n", e.what());
    }
    std::fprintf(stderr, "Initialize attempt completed\n");

    const std::string pidFile = connector->assignedName() + ".pid";
    pid_t daemon = fork();
    if (daemon < 0) {
        std::fprintf(stderr, "ERR: fork failed: %s\n", std::strerror(errno));
        connector->finish();
        return 1;
    }
    if (daemon > 0) {
        writePidFile(pidFile, daemon);
        return 0;
    }
    connector->reopenInDaemon();
    connector->serve(pidFile);
}
