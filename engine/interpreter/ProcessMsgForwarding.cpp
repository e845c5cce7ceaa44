// Service requests in a request child: forwarding to a named servlet or the
// asynchronous commands, and the messages the child sends to its engine.
#include <stdexcept>

#include "model/InterpreterLog.h"
#include "model/Registry.h"
#include "interpreter/ProcessMsg.h"
#include "PeerClient.h"
#include "printMap.h"

// The servlet name wins over the connector name even when it is empty: a request with
// sysServletName "" and sysConnectorName "db1" gets the name "" and goes to execute(). Only a
// non-empty name is forwarded.
void ProcessMsg::sysRequest(Map& request) {
    std::string name;
    auto servlet = request.find("sysServletName");
    auto connector = request.find("sysConnectorName");
    if (servlet != request.end())
        name = servlet->second;
    else if (connector != request.end())
        name = connector->second;
    if (name.empty()) {
        execute(request);
        return;
    }

    logParts("Forwarding message to connector ", name, '\n');
    auto hostKey = request.find("sysServletHostName");
    if (hostKey == request.end() || hostKey->second.empty())
        throw std::runtime_error(" sysRequest() -  Cannot find host name in parameter set or empty string");
    const std::string host = hostKey->second;

    // The lookup tells which level missed (host, type or instance), and each miss gets its own
    // message; the type is derived from the instance name by Registry::typeOf.
    const Registry::ConstLookup found = Registry::findInstance(info.hosts, host, name);
    if (found.miss == Registry::Miss::Host) throw std::runtime_error(" sysRequest() -  Cannot find host name: " + host);
    if (found.miss == Registry::Miss::Type)
        throw std::runtime_error(" sysRequest() - Cannot find servlet type: " + Registry::typeOf(name));
    if (found.miss == Registry::Miss::Instance)
        throw std::runtime_error(" sysRequest() - Cannot find servlet name: " + name);
    const ServletInstanceInfo* record = found.instance;

    logParts("Request for servlet: ", name, '\n');
    // A record not marked live is refused before any connection is tried, and no Mark Servlet
    // Unavailable is sent for it.
    if (!record->live)
        throw std::runtime_error("sysRequest() - cannot reach " + name + " on host " + host +
                                 " previously maked is not live");

    // Whatever the servlet answers, even nothing, is the requester's answer.
    if (PeerClient(host, record->port).exchange(request) == PeerClient::Outcome::NoConnection) {
        // The daemon is told first; if that command itself fails, its exception leaves sysRequest
        // in place of the unreachable message below, and the dump is not logged.
        markServletUnavailable(host, name);
        logParts("---------------MESSAGE DUMP---------------------\n---------------PORT--------------------- ",
                 record->port, '\n');
        printMap(request);
        logParts(std::string(48, '-'), '\n');
        throw std::runtime_error("sysRequest() - cannot reach " + name + " on host " + host +
                                 " marking it as unavailable");
    }
}

// Host and instance are taken by value; the type sent is derived from the instance name through
// Registry::typeOf, as the registry lookups derive it.
void ProcessMsg::markServletUnavailable(std::string host, std::string instance) {
    logParts("ProcessMsg::markServletUnavailable()\n");
    Map m = {{"sysRequest", "Mark Servlet Unavailable"},
             {"sysHostName", host},
             {"sysTypeName", Registry::typeOf(instance)},
             {"sysInstanceName", instance},
             {"sysDebug", "True"},
             {"sysReply", "True"},
             {"sysClientId", "ProcessMsg::markServletUnavailable()"}};
    messageEngine(m);
}

// The command carries nothing beyond its own name, and the reply is dropped once messageEngine has
// checked it.
void ProcessMsg::updateTransactionStatuses() {
    logParts("ProcessMsg::updateTransactionStatuses()\n");
    Map m = {{"sysRequest", "Update Trans Statuses"},
             {"sysDebug", "True"},
             {"sysReply", "True"},
             {"sysClientId", "ProcessMsg::updateTransactionStatuses()"}};
    messageEngine(m);
}

void ProcessMsg::messageEngine(Map& m) {
    // The daemon serves nobody else while a synchronous exchange stays
    // open, so the connection is closed as soon as the reply is in.
    PeerClient::Outcome outcome = PeerClient(info.engineHostName, info.enginePort).exchange(m);
    // Broken and NoConnection are treated alike: either throws before the reply is looked at.
    if (outcome != PeerClient::Outcome::Replied) throw std::runtime_error("Socket closed by other side");
    // From here m is the engine's reply. The request name that the failure message quotes comes
    // from it, so it is empty when the reply does not carry sysRequest.
    logParts(std::string(48, '-'), "\n-> DATA 2RETURNED BY ENGINE:\n");
    ::printMap(m);
    // A reply without keys is an answer; only a "-1" is the engine's refusal.
    if (!PeerClient::succeeded(outcome, m, PeerClient::EmptyReply::Success))
        throw std::runtime_error("ProcessMsg::messageEngine() - failed! for sysRequest: " + m["sysRequest"]);
}

// A member wrapper over printMapEntries; messageEngine calls the global ::printMap instead.
void ProcessMsg::printMap(Map& m) { printMapEntries(m); }
