// Bounded waits for what daemons do in their own time, and counting what
// their logs say: a test polls for a condition instead of sleeping a fixed
// time, and fails instead of hanging when it never holds.
#pragma once

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <utility>

#include "Patience.h"
#include "ZombieReaper.h"

// Polls `done` every 50 ms; false when it still does not hold after
// `timeoutMs` (stretched by Patience). Between polls it reaps the daemons
// that have ended, so that a zombie never passes for a live process.
template <typename Pred>
bool eventually(Pred done, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Patience::bound(timeoutMs));
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ZombieReaper::reapAdopted();
    }
    return true;
}

// Polls `done` every 50 ms for `ms` as given, never stretched: for checking
// that something does not happen within a time the code under test sets
// (a pause, a back-off). True as soon as it holds.
template <typename Pred>
bool holdsWithin(Pred done, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ZombieReaper::reapAdopted();
    }
    return true;
}

// Samples `sample` every 50 ms until it gives the same value twice in a row
// and `acceptable` holds for that value: for state that settles (descriptors
// being closed, children ending), which one reading may catch half-way.
// Returns that value, or the last sample once `timeoutMs` (stretched by
// Patience) has passed.
template <typename Sample, typename Acceptable>
auto settled(Sample sample, Acceptable acceptable, int timeoutMs) -> decltype(sample()) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Patience::bound(timeoutMs));
    auto last = sample();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ZombieReaper::reapAdopted();
        auto now = sample();
        if ((now == last && acceptable(now)) || std::chrono::steady_clock::now() >= deadline) return now;
        last = std::move(now);
    }
}

// Whether `sig` is pending for this process (held, sent, not yet taken)
// within `timeoutMs`.
inline bool signalPending(int sig, int timeoutMs) {
    return eventually(
        [sig] {
            sigset_t pending;
            sigpending(&pending);
            return sigismember(&pending, sig) == 1;
        },
        timeoutMs);
}

// How often `what` occurs in `text`, without overlaps.
inline size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}
