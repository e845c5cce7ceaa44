/*
 * Registers the connector with the engine: checks its identity, waits until the engine at the
 * address taken from the environment answers, exchanges the registration request for a reply and
 * turns the reply into an assignment. Failures in the shared registration steps come back as
 * runtime_error carrying the "TheRegister() - " prefix.
 */
#include "ConnectorRegistration.h"

#include <stdexcept>

#include "PeerClient.h"
#include "printMap.h"

namespace {

const std::string kPrefix = "TheRegister() - ";

// Runs `step`, giving its failure the connector's prefix.
template <class Step>
auto prefixed(Step step) {
    try {
        return step();
    } catch (const std::exception& e) {
        throw std::runtime_error(kPrefix + e.what());
    }
}

ServletRegistration::Identity identity(const std::string& typeName, int kind, const std::string& hostName,
                                       const std::string& requestedName = "") {
    ServletRegistration::Identity id;
    id.typeName = typeName;
    id.kind = kind;
    id.hostName = hostName;
    id.requestedName = requestedName;
    return id;
}

}  // namespace

ConnectorRegistration::Map ConnectorRegistration::request(const std::string& typeName, int kind,
                                                          const std::string& hostName,
                                                          const std::string& requestedName) {
    Map request = ServletRegistration::request(identity(typeName, kind, hostName, requestedName));
    request["sysServletName"] = typeName;
    return request;
}

ConnectorRegistration::Assignment ConnectorRegistration::accept(const Map& reply) {
    return prefixed([&] { return ServletRegistration::accept(reply); });
}

ConnectorRegistration::Assignment ConnectorRegistration::registerWith(const std::string& typeName, int kind,
                                                                      const std::string& hostName,
                                                                      const std::string& requestedName) {
    // The identity is checked without the requested name, which only the request carries.
    prefixed([&] { ServletRegistration::check(identity(typeName, kind, hostName)); });
    const PeerClient::EngineAddress address = PeerClient::engineAddress();
    // A port of 0 stops registration before any connection is tried.
    if (address.port == 0) throw std::runtime_error("Environment variable D_EROR_SOCKET incorrectly set!");
    // Nothing stops the wait: the connector has no stop flag before its daemon exists.
    const PeerClient engine =
        ServletRegistration::waitingFor(PeerClient(address.host, address.port), [] { return true; });
    Map reply = prefixed([&] {
        return ServletRegistration::exchange(engine, request(typeName, kind, hostName, requestedName),
                                             "Register() - runStatus = false!");
    });
    // The reply is printed before accept judges it, so a rejected reply is still shown.
    printMap(reply);
    return accept(reply);
}
