#include "OciConnector.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

#include "CrashedInstance.h"
#include "DaemonCommand.h"
#include "ParameterFile.h"
#include "SetParam.h"
#include "TimeText.h"
#include "RequestKeys.h"

namespace {

const char* const kDashes = "-------------------------------";
// How long a stopping daemon waits for a request on a connection.
constexpr int kStoppingReadSecs = 3;

}  // namespace

OciConnector::OciConnector(SharedDouble& pollerState, std::string hostName, std::string assignedName, int ourPort)
    : pollerState_(pollerState),
      hostName_(std::move(hostName)),
      assignedName_(std::move(assignedName)),
      ourPort_(ourPort) {}

// ---- the request loop ------------------------------------------------

void OciConnector::serve(const std::string& pidFile, bool tookOver) {
    std::fprintf(stderr, "Creating server on port: %d\n", ourPort_);
    try {
        listener_ = SocketObj(ourPort_);
        // After "Terminate" the daemon goes on serving while its poller
        // finishes the exchange it has out: that row's transaction may
        // call this daemon.
        AcceptLoop(listener_, "SocketObj::getConnection()").run(*this);
    } catch (const std::exception& e) {
        // Without its port the daemon cannot serve: end as after
        // "Terminate", but with a failing status. The pid file of an
        // instance taken back stays: it names a process that is gone, so
        // the next start takes the instance back again.
        std::fprintf(stderr, "ERR: %s\n", e.what());
        finish();
        if (!tookOver) unlink(pidFile.c_str());
        std::exit(1);
    }
    held_.serve();
    finish();
    std::fprintf(stderr, "Servlet #  Terminated.\nStopping Servlet %s %sStopped.... \n%s\n", assignedName_.c_str(),
                 ctimeNow().c_str(), kDashes);
    // The note first: whenever the daemon ends, one of the two names it.
    noteTheStop();
    unlink(pidFile.c_str());
    std::fprintf(stderr, "FINISHED\n");
    std::exit(0);
}

void OciConnector::noteTheStop() {
    if (stopNoted_) return;
    stopNoted_ = CrashedInstance::leaveStopNote(assignedName_, getpid());
    if (!stopNoted_)
        std::fprintf(stderr, "ERR: cannot write %s: a start here registers as a new instance\n",
                     CrashedInstance::stopNote(assignedName_).c_str());
}

bool OciConnector::serving() { return runStatus || poller_.settling(); }

void OciConnector::idle(bool waitBegins) {
    if (waitBegins) std::fprintf(stderr, "Waiting for a connection\n");
    held_.serve();
    if (runStatus) {
        awaitDatabase();
        poller_.watch();
    }
}

int OciConnector::idleMs() const { return PollerWatch::watchMs; }

void OciConnector::serveConnection(SocketObj& connection) {
    std::fprintf(stderr, "Got one connection\n");
    // Stopping, the daemon serves only what its poller's last row may
    // need: a client that sends nothing must not hold the stop.
    if (!runStatus) connection.setReadDeadline(kStoppingReadSecs);
    Map request;
    connection >> request;
    handle(connection, request);
}

void OciConnector::handle(SocketObj& conn, Map& request) {
    const std::string command = RequestKeys::valueOr(request, "sysRequest", "");
    if (command == "Set Param" || command == "Set Run State" || command == "Terminate") {
        if (runStatus && held_.mustWait(request))
            held_.hold(conn, request, false);
        else
            serveCommand(conn, request);
        return;
    }
    if (connectorState == 1) {
        request["sysResultStatus"] = "-1";
        request["sysResultString"] = "ERR: Connector not accepting requests. Connector is halted";
        conn << request;
        return;
    }
    try {
        ProcessMsg(conn, request);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        // An empty reply counts as success at the engine, which would then
        // take the unchanged map for a served Get or Set. The brackets
        // and the other commands stay unanswered: that silence is their
        // success.
        const std::string method = RequestKeys::valueOr(request, "sysMethod", "");
        if (method == "Get" || method == "Set") {
            request["sysResultStatus"] = "-1";
            request["sysResultString"] = e.what();
            conn << request;
        }
    }
    std::fprintf(stderr, "Transaction completed.\n%s\n", kDashes);
}

// ---- daemon commands ---------------------------------------------------

void OciConnector::serveCommand(SocketObj& conn, Map& request) {
    if (!runStatus && !RequestKeys::equals(request, "sysRequest", "Terminate")) {
        refuseHeld(conn, request, false);
        return;
    }
    DaemonCommand::serve(
        request,
        [&] {
            // The rest of the stop (finish) follows the request loop.
            runStatus = false;
            poller_.requestStop();
            // Before the answer: a start that comes after it waits for
            // this daemon to end, and then takes the instance back.
            noteTheStop();
        },
        [&](Map& r) {
            std::fprintf(stderr, "Doing sysRequest\n");
            sysRequest(r);
        });
    reply(conn, request);
    if (runStatus && poller_.stopBegun()) {
        // The change stopped nothing after all (it failed before init):
        // the same poller starts again.
        poller_.stop();
        Map ignored;
        try {
            startPollerIfComplete(ignored);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ERR: %s\n", e.what());
        }
    }
}

void OciConnector::reply(SocketObj& conn, const Map& request) {
    DaemonCommand::reply(conn, request, config.configParams, [](const Map& reply) {
        for (const auto& [key, value] : reply) std::fprintf(stderr, "%s=%s\n", key.c_str(), value.c_str());
    });
}

bool OciConnector::terminating() const { return !runStatus; }

// The stop is the one "Terminate" makes: the poller ends once the exchange
// it has out is over, and this daemon serves that exchange's calls
// meanwhile, instead of waiting for a poller that waits for it.
bool OciConnector::holds(const Map& request) {
    if (!poller_.stopBegun()) {
        if (!changeStopsPoller(request)) return false;
        std::fprintf(stderr, "%s waits for the poller to stop\n",
                     RequestKeys::valueOr(request, "sysRequest", "").c_str());
        poller_.requestStop();
    }
    return poller_.settling();
}

void OciConnector::serveHeld(SocketObj& connection, Map& request, bool) { serveCommand(connection, request); }

// A new parameter now could start a poller that nobody stops.
void OciConnector::refuseHeld(SocketObj& connection, Map& request, bool) {
    request["sysResultString"] = "ERR: sysRequest() - connector is terminating";
    request["sysResultStatus"] = "-1";
    reply(connection, request);
}

bool OciConnector::changeStopsPoller(const Map& request) const {
    if (!poller_.running() || !db_.isOpen() || !RequestKeys::equals(request, "sysRequest", "Set Param")) return false;
    const auto name = request.find("sysParamName");
    const auto value = request.find("sysParamValue");
    if (name == request.end() || value == request.end()) return false;
    const auto param = config.configParams.find(name->second);
    if (param == config.configParams.end() || param->second.value == value->second) return false;
    return config.changeStopsPoller(name->second);
}

void OciConnector::sysRequest(Map& request) {
    if (request.count("sysClientId") == 0) throw std::runtime_error("sysRequest() - No sysClientId found in request");
    const std::string command = RequestKeys::valueOr(request, "sysRequest", "");
    if (command == "Set Param") {
        bool changed = setParam(request).take(SetParam::HiddenValue::EmptyLine);
        config.changedParams.insert(request.at("sysParamName"));
        std::fprintf(stderr, "Params being saved -------------------------\n");
        ParameterFile(assignedName_).save(config.configParams);
        if (changed) {
            request["sysRefresh"] = "True";
            initOrAwait(request);
        }
    } else if (command == "Set Run State") {
        if (request.count("sysState") == 0)
            throw std::runtime_error("sysRequest() - No sysState found in data for command Set Run State");
        connectorState = request["sysState"] == "Run" ? 0 : 1;
        setPollerState(connectorState == 0 ? 1.0 : 0.0);
    }
}

SetParam OciConnector::setParam(const Map& request) {
    try {
        return SetParam(config.configParams, request);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("sysRequest() - ") + e.what());
    }
}

// The daemon is the only process that changes the flag, so a read and one
// step up or down is a store.
void OciConnector::setPollerState(double wanted) {
    double now = pollerState_;
    if (now < wanted)
        pollerState_.addto();
    else if (now > wanted)
        pollerState_.subtractfrom();
}

void OciConnector::finish() {
    poller_.stop();
    pollerState_.semaphore.semaphoreRm();
    db_.closeDB();
}

void OciConnector::reopenInDaemon() { db_.renewInDaemon(); }

// ---- requests ----------------------------------------------------------

void OciConnector::ProcessMsg(SocketObj& conn, Map& request) {
    if (request.size() < 2) throw std::runtime_error("ProcessMsg() - insufficient parameters");
    if (request.count("sysClientId") == 0) throw std::runtime_error("ProcessMsg() - Missing sysClientId in input data");
    const std::string command = RequestKeys::valueOr(request, "sysRequest", "");
    if (request.count("sysMethod") != 0) {
        db_.executeMethod(request, config.objs, assignedName_, config.getSqlStatement, config.setSqlStatement);
    } else if (command == "Get Servlet Spec") {
        config.connectorSpec(request, hostName_);
    } else if (command == "Get Config Values") {
        config.getConfigValues(request);
    } else {
        throw std::runtime_error("ProcessMsg() - unrecognised request >" + command + " < or missing input parameters");
    }
    conn << request;
}
