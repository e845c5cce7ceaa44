// One business process of the transaction table: the models that belong
// to it. A plain value; rebuilt as a whole by TransSpec::installTrans.
#pragma once

#include <string>
#include <vector>

class BizProcInfo {
public:
    std::vector<std::string> models;  // transaction names, ascending
    bool suspended = false;           // set for every entry at each rebuild
};
