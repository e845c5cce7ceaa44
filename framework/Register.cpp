#include "Register.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "BaseServlet.h"
#include "FrameworkGlobals.h"
#include "PeerClient.h"
#include "PersistStream.h"
#include "inttostr.h"
#include "printMap.h"
#include "NameChecks.h"

namespace {

const std::string dashes48(48, '-');

// The engine, waited for as long as the program runs: a servlet may be
// started before the engine.
PeerClient engineOf(const BaseServlet& servlet) {
    return PeerClient(servlet.engineHostName, servlet.enginePort).retry(0, 2).beforeRetry([] {
        if (!runStatus)
            return false;
        std::fprintf(stderr, "No Engine found\n");
        return true;
    });
}

std::map<std::string, std::string> registrationRequest(const BaseServlet& servlet,
                                                       const std::string& requestedName) {
    std::map<std::string, std::string> request{
        {"sysRequest", "Register Servlet"},
        {"sysDebug", "True"},
        {"sysReply", "True"},
        {"sysClientId", servlet.servletTypeName},
        {"sysServletTypeName", servlet.servletTypeName},
        {"sysServletType", int_to_str(servlet.servletType)},
        {"sysServletHostName", servlet.servletHostName},
    };
    if (!requestedName.empty())
        request["sysRequestedName"] = requestedName;
    if (servlet.assignedPort != 0)
        request["sysAssignedPort"] = int_to_str(servlet.assignedPort);
    return request;
}

void checkReply(std::map<std::string, std::string>& reply) {
    auto result = reply.find("sysResultString");
    if (result == reply.end() || result->second != "OK")
        throw std::runtime_error("Registering connector with Engine!");
    if (reply.count("sysAssignedPort") == 0)
        throw std::runtime_error("Engine did not assign a socket number as expected!");
    if (reply.count("sysAssignedName") == 0)
        throw std::runtime_error("Engine did not assign a name cannot save configuration!");
    if (!safeInstanceName(reply["sysAssignedName"]))
        throw std::runtime_error("Engine assigned an instance name that is not a safe file name: >" +
                                 reply["sysAssignedName"] + "<");
}

// A missing or unreadable parameter file is no failure: the servlet then
// starts with its declared parameters.
void loadStoredParameters(BaseServlet& servlet) {
    const char* dir = std::getenv("D_EROR_CONFIGDIR");
    std::string path = std::string(dir ? dir : "") + "/" + servlet.assignedName + ".cfg";
    try {
        PersistStream store(path, std::ios::in);
        store >> servlet.configParams;
    } catch (const std::exception&) {
        std::fprintf(stderr, "No configuration parameters found for servlet\n");
    }
}

}  // namespace

Register::Register(BaseServlet& servlet, std::string requestedName) {
    std::fprintf(stderr, "Registering with required name >%s<\n", requestedName.c_str());
    if (servlet.servletType == 0)
        throw std::runtime_error("No servlet type specified!");
    if (servlet.servletTypeName.empty())
        throw std::runtime_error("No servlet name specified!");

    const std::string stopped = "Register::Register() - runStatus = false!";
    if (!runStatus)
        throw std::runtime_error(stopped);
    std::map<std::string, std::string> reply = registrationRequest(servlet, requestedName);
    // An empty reply goes on to the reply's checks, which refuse it; a
    // connection closed without one is a failure of its own.
    PeerClient::Outcome outcome = engineOf(servlet).exchange(reply);
    if (outcome == PeerClient::Outcome::NoConnection)
        throw std::runtime_error(stopped);
    if (outcome == PeerClient::Outcome::Closed)
        throw std::runtime_error("Socket closed by other side");

    std::fprintf(stderr, "%s\n%s-> DATA 2RETURNED BY ENGINE:\n", dashes48.c_str(), servlet.procName.c_str());
    printMap(reply);
    checkReply(reply);

    int port = std::atoi(reply["sysAssignedPort"].c_str());
    std::fprintf(stderr, "Registered Servlet with Engine OK\nEngine assigned socket id: %d\nEngine assigned name     : %s\n",
                 port, reply["sysAssignedName"].c_str());
    servlet.assignedPort = port;
    servlet.assignedName = reply["sysAssignedName"];
    loadStoredParameters(servlet);
}

Register::Register(const PeerClient& engine, BaseServlet& servlet) {
    std::map<std::string, std::string> request{
        {"sysRequest", "Register Connector"},
        {"sysConnectorName", servlet.servletTypeName},
        {"sysConnectorHostName", servlet.servletHostName},
    };
    if (servlet.assignedPort != 0)
        request["sysAssignedPort"] = int_to_str(servlet.assignedPort);
    engine.exchange(request);
    if (request["sysResultString"] == "OK")
        servlet.assignedPort = std::atoi(request["sysAssignedPort"].c_str());
}

void Register::printMap(std::map<std::string, std::string>& m) { ::printMap(m); }
