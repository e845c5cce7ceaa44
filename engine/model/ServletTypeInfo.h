// One servlet type on one host (key: the part of an instance name before
// its first "_").
//
// A plain value. Default construction gives every number 0; a type that is
// added to the registry gets its defaults (maximum 5, minimum 1) from
// EngineInfo::initServletType. `available` is signed and may go below 0:
// every instance the specifications require lowers it by one.
#pragma once

#include <map>
#include <string>

#include "model/ServletInstanceInfo.h"

class ServletTypeInfo {
public:
    int maxInstances = 0;
    int minInstances = 0;  // instances node controllers are asked to keep
    int available = 0;
    int total = 0;        // instances registered
    int servletType = 0;  // a ServletKind::Kind; 0 until one registers
    std::map<std::string, ServletInstanceInfo> instances;
};
