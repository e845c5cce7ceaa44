/*
 * Each failure sets the next try one pause ahead, then doubles the pause: 1, 2, 4, 8, 16, then 30
 * seconds from then on.
 */
#include "OutageSchedule.h"

#include <algorithm>

void OutageSchedule::failed(Clock::time_point now) {
    next_ = now + std::chrono::seconds(pauseSecs_);
    pauseSecs_ = std::min(pauseSecs_ * 2, longestPauseSecs);
}
