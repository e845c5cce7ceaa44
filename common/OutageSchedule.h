// When to try again during an outage (a database that refuses logons, a
// directory that is not there yet): the first try one pause after the
// failure, the pause doubling with each failure after it, up to
// longestPauseSecs. Every daemon that rides out an outage keeps this one
// schedule (the database connector's logon and its poller's, a file
// source's directory), so their logs, which take their numbers from here,
// and their READMEs say the same.
//
// A plain value: copied across fork with its holder.
#pragma once

#include <chrono>

class OutageSchedule {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int firstPauseSecs = 1;
    static constexpr int longestPauseSecs = 30;

    // A failure at `now`: the next try is one pause later, and the pause
    // after that one twice as long.
    void failed(Clock::time_point now = Clock::now());
    // A success: the next outage starts with the first pause again.
    void reset() { pauseSecs_ = firstPauseSecs; }
    bool due(Clock::time_point now = Clock::now()) const { return now >= next_; }

private:
    int pauseSecs_ = firstPauseSecs;
    Clock::time_point next_;
};
