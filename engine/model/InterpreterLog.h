// Log lines of a request child. Request children of the engine share one
// log (standard error); each call assembles its lines first and writes them
// with one system call, so that another process's lines never land inside
// them and a request costs one write per block instead of one per item.
#pragma once

#include <map>
#include <sstream>
#include <string>

#include "model/EngineLog.h"

template <typename... Parts>
void logParts(const Parts&... parts) {
    std::ostringstream out;
    (out << ... << parts);
    engineLog(out.str());
}

// True when the request asks for dumps of its maps; reading adds no key.
inline bool debugOn(const std::map<std::string, std::string>& m) {
    auto flag = m.find("sysDebug");
    return flag != m.end() && flag->second == "True";
}
