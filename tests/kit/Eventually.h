// Bounded waits for what daemons do in their own time, and counting what
// their logs say: a test polls for a condition instead of sleeping a fixed
// time, and fails instead of hanging when it never holds.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <utility>

// Polls `done` every 50 ms; false when it still does not hold after `timeoutMs`.
template <typename Pred>
bool eventually(Pred done, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Samples `sample` every 50 ms until it gives the same value twice in a row
// and `acceptable` holds for that value: for state that settles (descriptors
// being closed, children ending), which one reading may catch half-way.
// Returns that value, or the last sample once `timeoutMs` has passed.
template <typename Sample, typename Acceptable>
auto settled(Sample sample, Acceptable acceptable, int timeoutMs) -> decltype(sample()) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto last = sample();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto now = sample();
        if ((now == last && acceptable(now)) || std::chrono::steady_clock::now() >= deadline) return now;
        last = std::move(now);
    }
}

// How often `what` occurs in `text`, without overlaps.
inline size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}
