// Summary of one saved phase of a failed transaction as "List Recovery
// Points" reports it. A plain value, copied member by member; lives only
// during one command.
#pragma once

#include <string>

class PhaseInfo {
public:
    std::string timeStamp;    // sysTimeStamp of the phase, else empty
    std::string servletName;  // sysServlet, else sysConnector, else "No Name"
};
