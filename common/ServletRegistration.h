// "Register Servlet", the servlet's side, shared by the framework's
// programs (Register) and the database connector (ConnectorRegistration):
// the request, the wait for an engine that is not there yet, the exchange,
// and which replies are accepted. Each caller keeps its own failure texts
// around these (a prefix) and decides what happens after an accepted reply.
//
// Runs before the daemon exists; holds nothing. Every failure is thrown as
// std::runtime_error with the system's text.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "PeerClient.h"

class ServletRegistration {
public:
    typedef std::map<std::string, std::string> Map;

    struct Identity {
        std::string typeName;  // sent as client id and type name
        int kind = 0;          // a ServletKind::Kind
        std::string hostName;
        std::string requestedName;  // sent only when not empty
        int assignedPort = 0;       // sent only when not 0
    };

    struct Assignment {
        std::string name;
        int port = 0;
    };

    // Throws "No servlet type specified!" without a kind and "No servlet
    // name specified!" without a type name.
    static void check(const Identity& identity);

    static Map request(const Identity& identity);

    // `engine` waited for without limit: after each failed connect,
    // `keepWaiting` decides, then "No Engine found" is written to standard
    // error and the connect is tried again 2 seconds later. A servlet may be
    // started before the engine.
    static PeerClient waitingFor(PeerClient engine, std::function<bool()> keepWaiting);

    // Sends `request` to `engine` and returns the reply. Throws `gaveUp`
    // when no connection was made and "Socket closed by other side" when
    // the engine closed without a whole reply.
    static Map exchange(const PeerClient& engine, Map request, const std::string& gaveUp);

    // The assignment of a reply whose sysResultString is "OK" and which
    // holds sysAssignedPort and a sysAssignedName that is a safe file name,
    // tested in that order; writes "Registered Servlet with Engine OK" and
    // the assignment to standard error. Otherwise throws "Registering
    // connector with Engine!", "Engine did not assign a socket number as
    // expected!", "Engine did not assign a name cannot save configuration!"
    // or "Engine assigned an instance name that is not a safe file name:
    // >name<": the name becomes part of file paths.
    static Assignment accept(const Map& reply);
};
