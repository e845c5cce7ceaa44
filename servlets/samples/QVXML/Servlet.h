// The XML demonstration connector (kind 1): one object "XML" with the
// methods "Get" and "Set", whose calls succeed or fail by the presence of
// the keys "Mail Address", "Data" and "Data Size" in a "Set". Its one
// parameter "Receive" only decides whether init reports it unset. Begin,
// commit, roll-back and finish only log.
//
// Owns the XML object from construction until finish deletes it
// ("Terminate" ends the daemon, so no call reaches it afterwards); a
// request child works on its own copy.
#pragma once

#include <map>
#include <string>

#include "SampleConnector.h"

class Servlet : public SampleConnector {
public:
    explicit Servlet(char** argv);

    void init(std::map<std::string, std::string>& request) override;
    void finish(std::map<std::string, std::string>& request) override;
};
