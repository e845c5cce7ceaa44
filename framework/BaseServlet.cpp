/*
 * Implements the servlet's host-name lookup, its declaration calls, its run-state switches and
 * event publishing to the engine. The declaration calls fill objs and configParams. Objects and
 * fields are created through map operator[] on first mention, so AddField or AddMethod may come
 * before AddObject. PublishEvent sends the map to engineHostName:enginePort and keeps the reply in
 * the same map; the string form builds a two-key event from it and throws on a failed status.
 */
#include "BaseServlet.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

#include "PeerClient.h"

BaseServlet::BaseServlet() {
    char host[127];
    if (gethostname(host, sizeof host) != 0) {
        int err = errno;
        std::fprintf(stderr, "ERR: gethostname failed\ngethostname: %s\n", std::strerror(err));
        throw std::runtime_error("BaseServlet::BaseServlet() - gethostname() failed");
    }
    // gethostname() need not terminate a truncated name.
    host[sizeof host - 1] = '\0';
    servletHostName = host;
    std::fprintf(stderr, "Hostname returned: %s\n", servletHostName.c_str());
}

int BaseServlet::SetName(std::string name) {
    servletTypeName = name;
    return 0;
}

int BaseServlet::AddObject(std::string objectName) {
    // operator[] inserts an empty entry; an object declared again keeps its fields and methods.
    objs[objectName];
    return 0;
}

int BaseServlet::AddField(std::string objectName, std::string fieldName) {
    objs[objectName].fields[fieldName];
    return 0;
}

int BaseServlet::AddMethod(std::string objectName, std::string methodName, ServletObj* obj) {
    // Declaring the same method again replaces the stored pointer.
    objs[objectName].methods[methodName] = obj;
    return 0;
}

int BaseServlet::AddConfigParam(std::string paramName, int maxSize, std::string allow, bool display) {
    declareParam(configParams, paramName, maxSize, allow, display);
    return 0;
}

int BaseServlet::AddOption(std::string paramName, std::string option) {
    return addParamOption(configParams, paramName, option);
}

int BaseServlet::ClearObjects() {
    objs.clear();
    return 0;
}

void BaseServlet::activate() { connectorState = 0; }

void BaseServlet::suspend() { connectorState = 1; }

bool BaseServlet::ParamWasSet(std::string paramName) {
    auto it = configParams.find(paramName);
    // An undeclared parameter counts as not set instead of throwing.
    return it != configParams.end() && it->second.set;
}

void BaseServlet::PublishEvent(std::map<std::string, std::string>& event) {
    event["sysClientId"] = assignedName;
    // An engine that cannot be reached answers nothing, as one that closes
    // without a reply: the caller reads the empty map as it chooses.
    if (PeerClient(engineHostName, enginePort).exchange(event) == PeerClient::Outcome::NoConnection) event.clear();
}

void BaseServlet::PublishEvent(std::string eventName) {
    std::map<std::string, std::string> event{
        {"sysClientId", assignedName},
        {"sysTransName", eventName},
    };
    PublishEvent(event);
    auto status = event.find("sysResultStatus");
    // A reply without sysResultStatus, such as the empty map after no connection, does not throw.
    if (status != event.end() && status->second != "0")
        throw std::runtime_error("ERR: transaction " + event["sysTransName"] + " failed");
}
