#pragma once

#include <string>

// Decimal text of n: a minus sign for a negative number, no leading zeros.
std::string int_to_str(int n);
