// Reading the environment where an unset variable and an empty one mean
// the same: a directory or a name that is not there.
#pragma once

#include <string>

// The value of the variable `name`; empty when it is not set.
std::string envText(const char* name);
