/*
 * Decimal text of an int, as std::to_string formats it.
 */
#include "inttostr.h"

std::string int_to_str(int n) { return std::to_string(n); }
