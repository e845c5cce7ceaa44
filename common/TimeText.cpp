#include "TimeText.h"

#include <cstdio>

// ctime's own text, built from localtime_r: ctime runs tzset on every call,
// which looks up TZ in the environment each time; localtime_r sets the zone
// up once per process.
std::string ctimeText(std::time_t when) {
    static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{};
    if (localtime_r(&when, &t) == nullptr) return "??? ??? ?? ??:??:?? ????\n";
    char text[64];
    std::snprintf(text, sizeof text, "%s %s%3d %.2d:%.2d:%.2d %d\n", days[t.tm_wday % 7], months[t.tm_mon % 12],
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 1900 + t.tm_year);
    return text;
}

std::string ctimeNow() { return ctimeText(std::time(nullptr)); }
