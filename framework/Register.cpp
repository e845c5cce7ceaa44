/*
 * Registers a servlet with the engine, or sends a connector registration, over one request-reply
 * exchange each. The servlet constructor builds an identity from the servlet, checks it, connects
 * only while runStatus holds, and copies the engine's assigned name and port back into the servlet
 * before loading that instance's stored parameters. The connector constructor reuses its request
 * map as the reply and changes the port only on an "OK" answer.
 */
#include "Register.h"

#include <cstdio>
#include <stdexcept>

#include "BaseServlet.h"
#include "FrameworkGlobals.h"
#include "NumberText.h"
#include "ParameterFile.h"
#include "PeerClient.h"
#include "ServletRegistration.h"
#include "printMap.h"

namespace {

const std::string dashes48(48, '-');

}  // namespace

Register::Register(BaseServlet& servlet, std::string requestedName) {
    std::fprintf(stderr, "Registering with required name >%s<\n", requestedName.c_str());
    ServletRegistration::Identity identity;
    identity.typeName = servlet.servletTypeName;
    identity.kind = servlet.servletType;
    identity.hostName = servlet.servletHostName;
    identity.requestedName = requestedName;
    identity.assignedPort = servlet.assignedPort;
    // The identity is checked before any connection, so a refused name never reaches the engine.
    ServletRegistration::check(identity);

    // The same text is both the thrown message here and the one passed to exchange for a stop
    // during the exchange.
    const std::string stopped = "Register::Register() - runStatus = false!";
    if (!runStatus) throw std::runtime_error(stopped);
    // Waited for as long as the program runs.
    PeerClient engine = ServletRegistration::waitingFor(PeerClient(servlet.engineHostName, servlet.enginePort),
                                                        [] { return runStatus; });
    std::map<std::string, std::string> reply =
        ServletRegistration::exchange(engine, ServletRegistration::request(identity), stopped);

    std::fprintf(stderr, "%s\n%s-> DATA 2RETURNED BY ENGINE:\n", dashes48.c_str(), servlet.procName.c_str());
    printMap(reply);
    // The assigned port and name are copied only after accept returns; a throwing accept leaves
    // the servlet unchanged.
    ServletRegistration::Assignment assigned = ServletRegistration::accept(reply);
    servlet.assignedPort = assigned.port;
    servlet.assignedName = assigned.name;
    // A missing or unreadable parameter file is no failure: the servlet then
    // starts with its declared parameters.
    ParameterFile(assigned.name).load(servlet.configParams);
}

Register::Register(const PeerClient& engine, BaseServlet& servlet) {
    std::map<std::string, std::string> request{
        {"sysRequest", "Register Connector"},
        {"sysConnectorName", servlet.servletTypeName},
        {"sysConnectorHostName", servlet.servletHostName},
    };
    // Port 0 means none is assigned yet, so the key is left out and the engine picks one.
    if (servlet.assignedPort != 0) request["sysAssignedPort"] = std::to_string(servlet.assignedPort);
    engine.exchange(request);
    // The answer is read back from the map that carried the request; operator[] makes a missing
    // result an empty string, which is not "OK", so the port stays as it was.
    if (request["sysResultString"] == "OK") servlet.assignedPort = portNumber(request["sysAssignedPort"]);
}

// The global qualifier calls the free printMap rather than this static member.
void Register::printMap(std::map<std::string, std::string>& m) { ::printMap(m); }
