#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "TimeText.h"

// The logs and the engine's state keep ctime's text: single-digit days,
// midnight, the turn of a year and zones with odd offsets.
TEST(TimeText, MatchesCtime) {
    const char* saved = std::getenv("TZ");
    const std::string previous = saved ? saved : "";
    const std::time_t times[] = {0, 1733302800 /* 4 Dec 2024 */, 1735689599, 1735689600, 2147483647, 4102444800};
    for (const char* zone : {"UTC", "Pacific/Kiritimati", "America/St_Johns", "Asia/Kathmandu"}) {
        setenv("TZ", zone, 1);
        tzset();
        for (std::time_t t : times) EXPECT_EQ(ctimeText(t), std::ctime(&t)) << "TZ=" << zone << " t=" << t;
    }
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
