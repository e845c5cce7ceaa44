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
    static constexpr int kHighestPort = 65535;

    // Whether a new instance can still be given a port: a plan that passes
    // the last one would hand out numbers no servlet can listen on.
    bool portLeft() const { return nextPort <= kHighestPort; }

    // Enters `name` into `type` on the next port of this host; the
    // instance's other fields are the caller's to set. REQUIRES: portLeft()
    // and no instance of that name in `type`.
    ServletInstanceInfo& addInstance(ServletTypeInfo& type, const std::string& name) {
        ServletInstanceInfo& instance = type.instances[name];
        instance.port = nextPort++;
        return instance;
    }

    std::map<std::string, ServletTypeInfo> types;
    int nextPort = 0;  // port of the next new instance on this host
};
