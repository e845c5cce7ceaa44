// A servlet daemon's settle after "Terminate" for the transactions open in
// it: the daemon goes on serving while its open-transaction file
// ("<instance>.tid") still holds a transaction begun during this run, for
// at most boundSecs, so that their commit or roll-back is served before the
// listener closes. Meanwhile no transaction can begin and only the open
// ones are served (ServletRunnerProc). The settle ends as soon as none of
// them is open any more.
//
// Ids already open when the daemon started are an earlier run's leftovers
// (a transaction whose end never came): nothing is in flight for them, so
// they do not hold a stop up.
//
// Runs in the daemon; reads the file under the tidFile semaphore, which
// request children give back even when killed. Holds no resource.
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <vector>

class TransactionSettle {
public:
    static constexpr int boundSecs = 10;
    // How often the daemon looks at the file while it settles.
    static constexpr int turnMs = 100;

    // At the daemon's start: what the file holds now stays out of every settle.
    void noteStart(const std::string& instance);
    // At "Terminate": the bound starts; logs the transactions it waits for.
    void begin();
    // After begin(): true while a transaction begun during this run is open
    // and the bound has not passed. The first false answer logs how the
    // settle ended; every later call answers false at once.
    bool settling();
    // begin() was called and settling() has not yet answered false.
    bool active() const { return active_; }

private:
    // The ids open now that were not open at the start.
    std::vector<std::string> openNow() const;

    std::string instance_;
    std::set<std::string> earlier_;
    bool active_ = false;
    // begin() found transactions to wait for (or could not tell).
    bool awaited_ = false;
    std::chrono::steady_clock::time_point until_;
};
