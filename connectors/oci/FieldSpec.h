// One column of a described table, as the table description delivers it.
#pragma once

#include <string>

struct fieldSpec {
    std::string name;
    std::string length;     // data size in bytes, decimal
    int dataType = 0;       // Oracle type code; 2 is NUMBER
    std::string precision;  // decimal
    std::string scale;      // decimal, may be negative
};
