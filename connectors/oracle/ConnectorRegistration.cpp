#include "ConnectorRegistration.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

#include "PeerClient.h"
#include "NameChecks.h"
#include "printMap.h"

namespace {

std::string envText(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

ConnectorRegistration::Map ConnectorRegistration::request(const std::string& typeName, int kind,
                                                          const std::string& hostName) {
    return Map{
        {"sysRequest", "Register Servlet"}, {"sysDebug", "True"},           {"sysReply", "True"},
        {"sysClientId", typeName},          {"sysServletName", typeName},   {"sysServletTypeName", typeName},
        {"sysServletType", std::to_string(kind)}, {"sysServletHostName", hostName},
    };
}

ConnectorRegistration::Assignment ConnectorRegistration::accept(const Map& reply) {
    auto result = reply.find("sysResultString");
    if (result == reply.end() || result->second != "OK")
        throw std::runtime_error("TheRegister() - Registering connector with Engine!");
    auto port = reply.find("sysAssignedPort");
    if (port == reply.end())
        throw std::runtime_error("TheRegister() - Engine did not assign a socket number as expected!");
    auto name = reply.find("sysAssignedName");
    if (name == reply.end())
        throw std::runtime_error("TheRegister() - Engine did not assign a name cannot save configuration!");
    // The name becomes part of file paths (pid and parameter files).
    if (!safeInstanceName(name->second))
        throw std::runtime_error("TheRegister() - Engine assigned an instance name that is not a safe file name: >" +
                                 name->second + "<");
    Assignment a;
    a.name = name->second;
    a.port = std::atoi(port->second.c_str());
    return a;
}

ConnectorRegistration::Assignment ConnectorRegistration::registerWith(const std::string& typeName, int kind,
                                                                      const std::string& hostName) {
    if (kind == 0)
        throw std::runtime_error("TheRegister() - No servlet type specified!");
    if (typeName.empty())
        throw std::runtime_error("TheRegister() - No servlet name specified!");
    const std::string portText = envText("D_EROR_ENGINESOCKET");
    const long port = std::strtol(portText.c_str(), nullptr, 10);
    if (portText.empty() || !std::isdigit(static_cast<unsigned char>(portText[0])) || port < 1 || port > 65535)
        throw std::runtime_error("Environment variable D_EROR_SOCKET incorrectly set!");
    PeerClient engine(envText("D_EROR_ENGINEHOSTNAME"), static_cast<int>(port));

    Map reply;
    for (;;) {
        reply = request(typeName, kind, hostName);
        PeerClient::Outcome outcome = engine.exchange(reply);
        if (outcome == PeerClient::Outcome::Replied)
            break;
        if (outcome == PeerClient::Outcome::Closed)
            throw std::runtime_error("TheRegister() - Socket closed by other side");
        // A connector may be started before the engine.
        std::fprintf(stderr, "No Engine found\n");
        sleep(2);
    }
    printMap(reply);
    Assignment a = accept(reply);
    std::fprintf(stderr, "Registered Servlet with Engine OK\nEngine assigned socket id: %d\nEngine assigned name     : %s\n",
                 a.port, a.name.c_str());
    return a;
}
