// Registration of a servlet with the engine ("Register Servlet"), on the
// servlet side's shared registration (ServletRegistration).
//
// Constructing a Register does the whole exchange, in the launcher, before
// any fork: it connects to servlet.engineHostName:servlet.enginePort (trying
// again every 2 seconds while the engine is not there and runStatus stays
// true), sends the request, reads the reply, closes the connection and, on
// an accepted reply, sets servlet.assignedName and servlet.assignedPort and
// loads the instance's stored parameters ("<instance>.cfg" in
// D_EROR_CONFIGDIR) into servlet.configParams. The object holds nothing
// afterwards.
//
// REQUIRES: servlet.engineHostName and servlet.enginePort are set.
// Every failure is thrown as std::runtime_error with the system's text; an
// instance name that is not a single safe file-name component (letters,
// digits, "_", "-", "."; not "." or "..") is refused, because it names the
// instance's files.
#pragma once

#include <map>
#include <string>

class BaseServlet;
class PeerClient;

class Register {
public:
    Register(BaseServlet& servlet, std::string requestedName);
    // Sends "Register Connector" to `engine` and stores the port of an "OK"
    // reply. Nothing in the system answers it.
    Register(const PeerClient& engine, BaseServlet& servlet);

    // The framed request-map dump, written only when sysDebug is "True".
    static void printMap(std::map<std::string, std::string>& m);
};
