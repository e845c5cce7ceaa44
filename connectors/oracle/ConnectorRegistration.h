// The database connector's "Register Servlet" exchange with the engine.
//
// Runs in the set-up process, before the daemon exists: waits for the
// engine (a line "No Engine found" every 2 seconds, without limit), sends the request through the one peer client,
// and accepts only an "OK" reply that assigns a port and an instance name.
// The instance name names the pid and parameter files, so a name that is
// not one safe file-name component is refused.
//
// Every failure throws std::runtime_error with the system's message.
#pragma once

#include <map>
#include <string>

class ConnectorRegistration {
public:
    typedef std::map<std::string, std::string> Map;

    struct Assignment {
        std::string name;
        int port = 0;
    };

    // `typeName` is sent as client id, servlet name and type name.
    static Assignment registerWith(const std::string& typeName, int kind, const std::string& hostName);

    // The request as sent (no requested name: the engine chooses).
    static Map request(const std::string& typeName, int kind, const std::string& hostName);
    // The assignment of an accepted reply; throws with the refusal otherwise.
    static Assignment accept(const Map& reply);
};
