/*
 * noteStart records the ids open at the daemon's start. begin sets the deadline and logs what it
 * waits for. Each settling() call re-reads the open-transaction file through
 * ServletRunnerProc::lockedOpenIds, drops the start-time ids, and weighs what is left against
 * until_. The file's semaphore is taken and released inside that call.
 */
#include "TransactionSettle.h"

#include <cstdio>
#include <exception>

#include "ServletRunnerProc.h"

namespace {

std::string joined(const std::vector<std::string>& ids) {
    std::string text;
    // Each id is preceded by a space, so the text follows the log's colon directly: {"7","9"}
    // gives " 7 9".
    for (const std::string& id : ids) text += " " + id;
    return text;
}

}  // namespace

void TransactionSettle::noteStart(const std::string& instance) {
    instance_ = instance;
    try {
        const std::vector<std::string> open = ServletRunnerProc::lockedOpenIds(instance_);
        earlier_.insert(open.begin(), open.end());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERR: reading the open transactions at start - %s\n", e.what());
    }
}

std::vector<std::string> TransactionSettle::openNow() const {
    std::vector<std::string> ids;
    for (const std::string& id : ServletRunnerProc::lockedOpenIds(instance_))
        if (earlier_.count(id) == 0) ids.push_back(id);
    return ids;
}

void TransactionSettle::begin() {
    active_ = true;
    until_ = std::chrono::steady_clock::now() + std::chrono::seconds(boundSecs);
    try {
        const std::vector<std::string> open = openNow();
        awaited_ = !open.empty();
        if (awaited_)
            std::fprintf(stderr, "Serving the commit or roll-back of the open transactions for at most %d seconds:%s\n",
                         boundSecs, joined(open).c_str());
    } catch (const std::exception&) {
        // settling() reports it.
        awaited_ = true;
    }
}

bool TransactionSettle::settling() {
    if (!active_) return false;
    std::vector<std::string> open;
    try {
        open = openNow();
    } catch (const std::exception& e) {
        // Nothing tells what is still open: waiting longer would only hold the stop up.
        std::fprintf(stderr, "ERR: reading the open transactions - %s\n", e.what());
    }
    // A failed read leaves open empty and ends the settle at once. Otherwise it goes on while ids
    // remain and the clock is short of until_. With begin() at t and an id still open at t+10 s,
    // the call answers false and logs it as still open.
    if (!open.empty() && std::chrono::steady_clock::now() < until_) return true;
    active_ = false;
    if (open.empty()) {
        if (awaited_) std::fprintf(stderr, "No transaction open any more\n");
    } else {
        std::fprintf(stderr, "Stopping with transactions still open after %d seconds:%s\n", boundSecs,
                     joined(open).c_str());
    }
    return false;
}
