// One configuration parameter of a servlet. Only `set` and `value` are
// stored in a parameter file; the rest comes from the servlet's declaration.
#pragma once

#include <string>
#include <vector>

struct ServletParamInfo {
    int size = 0;          // maximum size of the value
    std::string allow;     // allowed-value pattern
    bool display = false;  // off: the value is a secret (a password)
    bool set = false;
    std::string value;
    std::vector<std::string> options;  // allowed values, in declaration order
};
