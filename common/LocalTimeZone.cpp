/*
 * Sets TZ only when it is absent, then loads the zone once through tzset.
 */
#include "LocalTimeZone.h"

#include <cstdlib>
#include <ctime>

void LocalTimeZone::pin() {
    if (std::getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 0);
    tzset();
}
