#include "OutageSchedule.h"

#include <algorithm>

void OutageSchedule::failed(Clock::time_point now) {
    holdOff(now);
    pauseSecs_ = std::min(pauseSecs_ * 2, longestPauseSecs);
}
