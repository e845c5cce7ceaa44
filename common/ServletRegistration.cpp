/*
 * Registers a servlet with the engine. check refuses an identity without a kind or a type name;
 * request turns the identity into the "Register Servlet" map; waitingFor gives the engine client a
 * retry policy; exchange sends the map and turns connection failures into exceptions; accept takes
 * the assigned port and name from the reply.
 */
#include "ServletRegistration.h"

#include <cstdio>
#include <stdexcept>

#include "NameChecks.h"
#include "NumberText.h"
#include "RequestKeys.h"

void ServletRegistration::check(const Identity& identity) {
    // A kind of 0 means none was set, since the ServletKind values start at 1.
    if (identity.kind == 0) throw std::runtime_error("No servlet type specified!");
    if (identity.typeName.empty()) throw std::runtime_error("No servlet name specified!");
}

ServletRegistration::Map ServletRegistration::request(const Identity& identity) {
    Map request{
        {"sysRequest", "Register Servlet"},
        {"sysDebug", "True"},
        {"sysReply", "True"},
        {"sysClientId", identity.typeName},
        {"sysServletTypeName", identity.typeName},
        {"sysServletType", std::to_string(identity.kind)},
        {"sysServletHostName", identity.hostName},
    };
    // Optional keys are sent only when they hold something; an assigned port of 0 means no port is
    // asked for.
    if (!identity.requestedName.empty()) request["sysRequestedName"] = identity.requestedName;
    if (identity.assignedPort != 0) request["sysAssignedPort"] = std::to_string(identity.assignedPort);
    return request;
}

PeerClient ServletRegistration::waitingFor(PeerClient engine, std::function<bool()> keepWaiting) {
    // The hook asks keepWaiting first and passes on its false at once; "No Engine found" is logged
    // only when the waiting goes on.
    return engine.retry(0, 2).beforeRetry([keepWaiting] {
        if (!keepWaiting()) return false;
        std::fprintf(stderr, "No Engine found\n");
        return true;
    });
}

ServletRegistration::Map ServletRegistration::exchange(const PeerClient& engine, Map request,
                                                       const std::string& gaveUp) {
    // An empty reply goes on to accept(), which refuses it; a connection
    // closed without one is a failure of its own.
    PeerClient::Outcome outcome = engine.exchange(request);
    if (outcome == PeerClient::Outcome::NoConnection) throw std::runtime_error(gaveUp);
    if (outcome == PeerClient::Outcome::Closed || outcome == PeerClient::Outcome::Broken)
        throw std::runtime_error("Socket closed by other side");
    // `request` was taken by value, so the map returned is the one that exchange worked on, not
    // the caller's.
    return request;
}

ServletRegistration::Assignment ServletRegistration::accept(const Map& reply) {
    // The result, then the port, then the name are checked in turn, and each missing one throws
    // its own message.
    if (!RequestKeys::equals(reply, "sysResultString", "OK"))
        throw std::runtime_error("Registering connector with Engine!");
    if (!RequestKeys::has(reply, "sysAssignedPort"))
        throw std::runtime_error("Engine did not assign a socket number as expected!");
    if (!RequestKeys::has(reply, "sysAssignedName"))
        throw std::runtime_error("Engine did not assign a name cannot save configuration!");
    Assignment assigned;
    assigned.name = reply.at("sysAssignedName");
    // The name is checked before it is logged or returned, and a refused name is quoted between >
    // and < in the error.
    if (!safeInstanceName(assigned.name))
        throw std::runtime_error("Engine assigned an instance name that is not a safe file name: >" + assigned.name +
                                 "<");
    // portNumber reads only the leading digits and is not refused here: "8080x" gives 8080, while
    // "70000" or "abc" gives port 0.
    assigned.port = portNumber(reply.at("sysAssignedPort"));
    std::fprintf(stderr,
                 "Registered Servlet with Engine OK\nEngine assigned socket id: %d\nEngine assigned name     : %s\n",
                 assigned.port, assigned.name.c_str());
    return assigned;
}
