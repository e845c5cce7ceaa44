// One servlet instance in the engine's registry (EngineInfo::hosts).
//
// A plain value. Registry records are never removed while the daemon runs,
// so EngineInfo::transServlets may point at them (see EngineInfo.h).
// A record created by indexing a map starts with every number 0 and every
// flag false.
#pragma once

#include <string>

class ServletInstanceInfo {
public:
    bool live = false;        // registered and reachable
    bool counted = false;     // counted in its type's total and available
    int port = 0;             // TCP port of the instance on its host
    bool persistent = false;  // "Set Persistence"
    std::string modelName;    // transaction that requires it ("Node" for node controllers)
    bool isFree = false;      // free for temporary assignment
};
