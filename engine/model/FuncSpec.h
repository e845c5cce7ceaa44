// One compiled transaction ("model") of the transaction table.
//
// A plain value: copies are deep and independent. `actions` and `lines` are
// parallel lists and always have the same length: entry i of `lines` is the
// white-space-free text of the statement whose code is entry i of `actions`.
// Codes are the statement codes of TransSpec (10 to 20).
//
// A request child gets its own copy of the table at its fork; changes it
// makes (there should be none) never reach the daemon.
#pragma once

#include <list>
#include <map>
#include <string>

class FuncSpec {
public:
    std::string modelFile;    // specification file, relative to D_EROR_TRANSSPECDIR
    std::string bizProcName;  // "Generic" when the header names none
    int suspended = 0;        // 0 active, 1 suspended
    int timesRun = 0;         // requests received for this model (dispatcher)
    std::list<int> actions;
    std::list<std::string> lines;
    // Attribute words, kept under the transaction's own name as the only key;
    // no key at all when the header lists none.
    std::map<std::string, std::list<std::string>> attributes;
};
