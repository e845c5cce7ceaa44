// The test servlet's objects. "Get" adds fixed field values, "Set" records
// the call and fails when the request's testFail is "Set", "Throw" always
// throws, "Exit" ends the request child with status 3, and "Slow" records
// its pid and sleeps for testSleepMs milliseconds (at most 20 s), so a test
// can signal a request child while it works; when the request names a
// testReleaseFile it waits instead (at most 60 s) until that file exists
// and removes it, so that a test decides when the transaction goes on and
// each call waits for a release of its own. "Rename" sets "File Name" to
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
