// The registry entry of one host (the lower-case host name is the key of
// EngineInfo::hosts). A plain value.
//
// Within one host every instance has its own port, taken from `nextPort`,
// which only grows.
#pragma once

#include <map>
#include <string>

#include "model/ServletTypeInfo.h"

class HostInfo {
public:
    std::map<std::string, ServletTypeInfo> types;
    int nextPort = 0;  // port of the next new instance on this host
};
