// The "Concatenator" object of the field modifier: appends the values of
// sysConcatenate0, sysConcatenate1, ... (up to the first missing index) to
// the key named by sysConcatenatedKey. Bad input is reported in the map
// (sysResultStatus "-1"), never thrown. Holds no data.
#pragma once

#include <map>
#include <string>

#include "ServletObj.h"

class Concatenator : public ServletObj {
public:
    int run(std::map<std::string, std::string>& request) override;
    int Set(std::map<std::string, std::string>& request) override;
    int Get(std::map<std::string, std::string>& request) override;
};
