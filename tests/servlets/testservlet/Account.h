// The test servlet's objects. "Get" adds fixed field values, "Set" records
// the call and fails when the request's testFail is "Set", "Throw" always
// throws, "Exit" ends the request child with status 3, and "Slow" records
// its pid and sleeps for testSleepMs milliseconds (at most 20 s), so a test
// can signal a request child while it works. "Rename" sets "File Name" to
// testNewName, a key name that a model cannot write itself (its statements
// lose their blanks).
#pragma once

#include <map>
#include <string>

#include "ServletObj.h"

class Account : public ServletObj {
public:
    int run(std::map<std::string, std::string>& request) override;
    int Set(std::map<std::string, std::string>& request) override;
    int Get(std::map<std::string, std::string>& request) override;
};
