// The time as the logs and the engine's state show it.
#pragma once

#include <ctime>
#include <string>

// A local time in ctime's form, "Mon Dec 14 20:15:00 2026\n", newline
// included.
std::string ctimeText(std::time_t when);

// The current local time in ctime's form.
std::string ctimeNow();
