// The "Splitter" object of the field modifier: cuts the value of the key
// named by sysSplitField into parts of the widths listed in sysSplitConfig,
// either exactly at each width ("HARD" among the tokens) or, in soft mode,
// before the last whitespace within each width. The parts go to the keys
// "<field>_Split<n>"; widths that get no part get an empty key when the map
// lacks one. Bad input is reported in the map (sysResultStatus "-1"),
// never thrown.
//
// Holds only the mode of the request being served; a request child works
// on its own copy.
#pragma once

#include <map>
#include <string>

#include "ServletObj.h"

class Splitter : public ServletObj {
public:
    int run(std::map<std::string, std::string>& request) override;
    int Set(std::map<std::string, std::string>& request) override;
    int Get(std::map<std::string, std::string>& request) override;

    bool hardMode = false;
};
