// The poller's pause between two cycles: the set interval, doubled after
// each cycle that the engine refused outright (EngineRefusal) up to 60
// seconds, and the set interval again after the first cycle that was not
// refused. A refused file becomes a failed transaction in the engine, so
// a source whose model cannot run must not offer its files every cycle.
// An interval above 60 seconds is never shortened.
#pragma once

class PollPause {
public:
    explicit PollPause(int intervalSeconds);

    void after(bool refused);
    int seconds() const { return current_; }

    static constexpr int longestSeconds = 60;

private:
    int interval_;
    int current_;
};
