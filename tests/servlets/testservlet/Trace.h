// Appends one line per call to the file named by TESTSERVLET_TRACE (when
// set), in one write, so that lines of concurrent request children never
// mix. Tests read the file to see which servlet operations ran.
#pragma once

#include <string>

void trace(const std::string& line);
