// The console's inquiries about what a servlet type offers, without naming
// one of its instances: "Get Servlet Spec" asks a free instance from the
// child's copy of the registry; "Tmp Servlet Conf" borrows an instance
// through the daemon ("Assign Servlet"), talks to it, and always gives it
// back ("Free Servlet").
#include "console/AsyncServiceCmds.h"

#include <stdexcept>

#include "console/EngineLink.h"
#include "model/EngineLog.h"
#include "model/Registry.h"
#include "RequestKeys.h"
#include "PeerClient.h"

namespace {

using RequestKeys::require;
using RequestKeys::valueOr;

// Sends `m` to the instance at host:port and replaces it with the reply.
// False, with `m` untouched, when no connection can be made (a port of 0
// stands for an instance the registry copy does not know). An unresolvable
// host throws the socket's error.
bool exchangeWithServlet(const std::string& host, int port, AsyncServiceCmds::Map& m) {
    if (port <= 0 || port > 65535) return false;
    // Whatever the instance answers, even nothing, goes back to the console.
    return PeerClient(host, port).exchange(m) != PeerClient::Outcome::NoConnection;
}

// Gives a borrowed instance back to the daemon. Its failure is only logged:
// the caller's answer (or failure) is what the console needs to see.
void freeServlet(const std::string& host, const std::string& instance, const std::string& clientId) {
    AsyncServiceCmds::Map release = {
        {"sysRequest", "Free Servlet"},       {"sysClientId", clientId}, {"sysServletHostName", host},
        {"sysServletInstanceName", instance}, {"sysDebug", "True"},      {"sysReply", "True"},
    };
    if (!EngineLink::exchange(release))
        engineLog("AsyncServiceCmds::tmpServletConf() - cannot reach the engine to free " + instance + "\n");
    else if (valueOr(release, "sysResultStatus", "") == "-1")
        engineLog("AsyncServiceCmds::tmpServletConf() - Free Servlet " + instance +
                  " failed: " + valueOr(release, "sysResultString", "") + "\n");
}

}  // namespace

void AsyncServiceCmds::getServletSpec(Map& request) {
    require(request, "sysServletTypeName", "Missing sysServletTypeName in input data");
    require(request, "sysServletHostName", "Missing sysServletHostName in input data");
    const std::string type = request["sysServletTypeName"];
    const std::string host = request["sysServletHostName"];

    const ServletInstanceInfo* chosen = nullptr;
    std::string name;
    const Registry::ConstLookup found = Registry::findType(engineInfo.hosts, host, type);
    if (found.type != nullptr) {
        for (const auto& [instance, record] : found.type->instances) {
            if (record.isFree) {
                chosen = &record;
                name = instance;
                break;
            }
        }
    }
    if (!chosen) throw std::runtime_error("Couldn't find a free servlet of type: " + type + " on host: " + host);

    request["sysServletName"] = name;
    engineLog("Contacting Servlet instance name: " + name + "\n");
    if (!exchangeWithServlet(host, chosen->port, request))
        throw std::runtime_error(" AsyncServiceCmds::getServletSpec() - cannot reach " + name + " on host " + host);
}

void AsyncServiceCmds::tmpServletConf(Map& request) {
    require(request, "sysServletHostName", "ERR: missing parameter sysServletHostName");
    require(request, "sysServletTypeName", "ERR: missing parameter sysServletTypeName");
    require(request, "sysModelName", "ERR: missing parameter sysModelName");
    const std::string host = request["sysServletHostName"];
    const std::string type = request["sysServletTypeName"];
    const std::string clientId = valueOr(request, "sysClientId", "");

    const Registry::ConstLookup found = Registry::findType(engineInfo.hosts, host, type);
    if (found.miss == Registry::Miss::Host) throw std::runtime_error("ERR: unknown host name: " + host);
    if (found.miss == Registry::Miss::Type) throw std::runtime_error("ERR: unknown type name: " + type);

    Map assign = {
        {"sysRequest", "Assign Servlet"},
        {"sysClientId", clientId},
        {"sysServletHostName", host},
        {"sysServletTypeName", type},
        {"sysModelName", request["sysModelName"]},
        {"sysDebug", "True"},
        {"sysReply", "True"},
    };
    if (!EngineLink::exchange(assign))
        throw std::runtime_error("Unable to temporarily allocate a servlet: cannot reach the engine at " +
                                 EngineLink::address());
    request["sysResultStatus"] = valueOr(assign, "sysResultStatus", "");
    if (assign.count("sysResultString")) request["sysResultString"] = assign["sysResultString"];
    if (request["sysResultStatus"] == "-1")
        throw std::runtime_error("Unable to temporarily allocate a servlet: " + assign["sysResultString"]);
    const std::string instance = valueOr(assign, "sysAssignedInstanceName", "");
    if (instance.empty())
        throw std::runtime_error("Unable to temporarily allocate a servlet: the engine named no instance");

    // An instance registered after this child was forked has no port here;
    // it counts as one that cannot be reached.
    auto record = found.type->instances.find(instance);
    const int port = record == found.type->instances.end() ? 0 : record->second.port;

    try {
        if (!exchangeWithServlet(host, port, request))
            engineLog("AsyncServiceCmds::tmpServletConf() - Tmp Servlet Conf - cannot reach " + instance + " on host " +
                      host + "\n");
        const std::string specHost = valueOr(request, "sysServletHostName", "");
        request["sysRequest"] = "Get Servlet Spec";
        request["sysServletName"] = instance;
        if (!exchangeWithServlet(specHost, port, request))
            engineLog("AsyncServiceCmds::tmpServletConf() - Get Servlet Spec - cannot reach " + instance + " on host " +
                      specHost + "\n");
    } catch (...) {
        freeServlet(host, instance, clientId);
        throw;
    }
    freeServlet(host, instance, clientId);
}
