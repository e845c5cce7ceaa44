// The parts of a full servlet name (host ":" instance ["." ...]) as
// EngineInfo::getServletName splits and checks them.
#pragma once

#include <string>

class FullServletName {
public:
    std::string hostName;
    std::string typeName;
    std::string instanceName;
};
