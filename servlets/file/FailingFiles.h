// The source files whose transactions failed. Each one waits before it is
// offered again: one polling interval after its first failure, twice as
// long after each further one, up to 10 minutes. So a file that keeps
// failing (a model whose target servlet is down, a reply too large for the
// engine) adds a handful of failed transactions an hour, not one per
// cycle. A file that changes (FileStamp) or whose transaction succeeds is
// offered as usual again; a file no longer listed is forgotten.
//
// Lives in the poller process; holds names, their stamps and their pauses.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "FileStamp.h"

class FailingFiles {
public:
    explicit FailingFiles(int intervalSeconds);

    // True while `name` in `directory` waits out its pause unchanged.
    bool waiting(const std::string& directory, const std::string& name);
    // Its transaction failed: the pause begins (or doubles).
    void failed(const std::string& directory, const std::string& name);
    void succeeded(const std::string& name);
    // Forgets every file but those of `listed`.
    void keepOnly(const std::vector<std::string>& listed);

    static constexpr int longestSeconds = 600;

private:
    using Clock = std::chrono::steady_clock;
    struct Failure {
        FileStamp stamp;
        int pauseSeconds;
        Clock::time_point until;
    };

    int interval_;
    std::map<std::string, Failure> failing_;
};
