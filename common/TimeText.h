// The time as the logs and the engine's state show it.
#pragma once

#include <string>

// The current local time in ctime's form, "Mon Dec 14 20:15:00 2026\n",
// newline included.
std::string ctimeNow();
