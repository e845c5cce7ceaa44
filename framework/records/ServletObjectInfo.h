// One declared object of a servlet: its fields by name and, for each method
// name, the ServletObj that runs it. The method pointers are not owned (see
// ServletObj). A plain value record, copied member by member.
#pragma once

#include <map>
#include <string>

#include "ObjFieldInfo.h"
#include "ServletObj.h"

struct ServletObjectInfo {
    std::map<std::string, ObjFieldInfo> fields;
    std::map<std::string, ServletObj*> methods;
};
