// Summary of one failed transaction as "List Failed Trans" reports it:
// built from the phase files of one transaction id in the failed directory.
// A plain value, copied member by member; lives only during one command.
#pragma once

#include <string>

class TransInfo {
public:
    int phases = 0;            // phase files of the transaction found
    std::string timeStamp;     // sysTimeStamp of phase 0
    std::string model;         // sysTransName of phase 0
    std::string clientId;      // sysClientId of phase 0
    std::string resultString;  // sysResultString of the last phase, else "No Message"
    std::string servletName;   // sysServlet, else sysConnector of the last phase, else "No Name"
};
