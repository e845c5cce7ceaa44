// Dumps of request maps to standard error, written only when the map's
// sysDebug is exactly "True". The values of "Data" and sysParamValue (which
// may be a password) are shown as "> SUPPRESSED".
#pragma once

#include <map>
#include <string>

// Framed by lines of 42 dashes.
void printMap(const std::map<std::string, std::string>& m);
// The same entry lines without the frame.
void printMapEntries(const std::map<std::string, std::string>& m);
// The keys whose values no log shows ("Data", sysParamValue).
bool secretKey(const std::string& key);
