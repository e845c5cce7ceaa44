// The database connector's "Register Servlet" exchange with the engine, on
// the servlet side's shared registration (ServletRegistration) with the
// connector's own texts: every refusal is prefixed "TheRegister() - ".
//
// Runs in the set-up process, before the daemon exists: waits for the
// engine without limit (a line "No Engine found" every 2 seconds), and
// accepts only an "OK" reply that assigns a port and an instance name that
// is one safe file-name component (it names the pid and parameter files).
//
// Every failure throws std::runtime_error with the system's message.
#pragma once

#include <map>
#include <string>

#include "ServletRegistration.h"

class ConnectorRegistration {
public:
    typedef std::map<std::string, std::string> Map;
    typedef ServletRegistration::Assignment Assignment;

    // `typeName` is sent as client id, servlet name and type name; the
    // engine's address comes from the environment. With a `requestedName`
    // the engine is asked for that instance (a crashed one this program
    // takes over); without one the engine chooses.
    static Assignment registerWith(const std::string& typeName, int kind, const std::string& hostName,
                                   const std::string& requestedName = "");

    // The request as sent.
    static Map request(const std::string& typeName, int kind, const std::string& hostName,
                       const std::string& requestedName = "");
    // The assignment of an accepted reply; throws with the refusal otherwise.
    static Assignment accept(const Map& reply);
};
