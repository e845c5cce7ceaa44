/*
 * Keeps the poll pause, which after() resets or doubles per cycle.
 */
#include "PollPause.h"

#include <algorithm>

PollPause::PollPause(int intervalSeconds) : interval_(intervalSeconds), current_(intervalSeconds) {}

void PollPause::after(bool refused) {
    if (!refused) {
        current_ = interval_;
        return;
    }
    // Interval 25 gives 50, then 60; interval 90 stays 90.
    current_ = std::max(interval_, std::min(current_ * 2, longestSeconds));
}
