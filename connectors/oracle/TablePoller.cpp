#include "TablePoller.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "PeerClient.h"
#include "PollerLock.h"
#include "ShadowRows.h"
#include "ShutdownSignals.h"
#include "SqlDialect.h"

namespace {

// Columns a transaction request can carry: the select list of a statement
// holds no more.
const size_t kMaxColumns = 12;
// The back-off of a new logon after a failure: from 1 s, doubling, to 30 s.
const int kFirstBackOff = 1;
const int kLastBackOff = 30;

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void sig_hndlr(int) {
    static const char text[] = "Setting run status to false\n";
    ssize_t ignored = write(2, text, sizeof text - 1);
    (void)ignored;
    stopRequested = 1;
}

// Sleeps up to `seconds`, ending early once a stop was asked for or the
// daemon is gone.
void pause(int seconds, const ChildProcess::ParentLink& daemon) {
    for (int tenths = seconds * 10; tenths > 0 && !stopRequested; --tenths)
        if (daemon.waitParentGone(100)) return;
}

void logMap(const char* title, const std::map<std::string, std::string>& m) {
    std::fprintf(stderr, "%s -------------------------\n", title);
    for (const auto& [key, value] : m) std::fprintf(stderr, "Key %s = %s\n", key.c_str(), value.c_str());
    std::fprintf(stderr, "----------------------------------\n");
}

// A database failure, written once per outage.
bool outage = false;

void databaseFailed(const std::exception& e) {
    if (!outage) std::fprintf(stderr, "SOMETHING WHENT WRONG: %s\n", e.what());
    outage = true;
}

std::string endOf(pid_t pid) {
    int status = 0;
    pid_t reaped;
    do reaped = waitpid(pid, &status, WNOHANG);
    while (reaped < 0 && errno == EINTR);
    if (reaped != pid) return "not a child of this process, exit status unknown";
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

}  // namespace

TablePoller::Map TablePoller::rowRequest(const Settings& s, const ShadowRows::Row& row) {
    Map request{{"sysTransName", s.model}, {"sysClientId", s.instance}, {"sysDebug", "True"}, {"sysReply", "True"}};
    for (size_t i = 0; i < s.columns.size(); ++i)
        request[s.instance + "." + s.table + "." + s.columns[i].name] =
            i < row.size() ? ShadowRows::text(row[i], s.columns[i]) : std::string();
    return request;
}

// ---- start, stop and watch, in the daemon -------------------------------

void TablePoller::start(const Settings& s, SharedDouble& pollerState, const std::function<void()>& inChild) {
    std::fprintf(stderr, "Starting poller!! pollingInterval %d\n", s.seconds);
    restartable_ = false;
    SqlDialect::requirePlainIdentifier(s.table);
    if (s.columns.empty()) throw std::runtime_error("startPoller() - table " + s.table + " has no described columns");
    if (s.columns.size() > kMaxColumns)
        throw std::runtime_error("startPoller() - table " + s.table + " has " + std::to_string(s.columns.size()) +
                                 " columns, a polled table may have at most " + std::to_string(kMaxColumns));
    for (const fieldSpec& c : s.columns)
        if (upperCase(c.name) == SqlDialect::orderingColumn())
            throw std::runtime_error("startPoller() - table " + s.table + " has a column " + c.name +
                                     ", the name of the shadow table's ordering column");
    std::fprintf(stderr, "TABLE NAME %s\n", s.table.c_str());
    {
        // Closed before the fork: the child logs on itself.
        ShadowRows capture(s.table, s.columns, s.login, s.password, s.connect);
        // A new table numbers its rows from the start again: a note about
        // a row of the old one must not name one of them.
        if (capture.install()) PollerLock(s.connect, s.table).write({});
    }

    pid_t pid = child_.start([&](const ChildProcess::ParentLink& daemon) {
        inChild();
        // No SA_RESTART: a blocking connect or read to the engine must give
        // up. The handler is in place before the stop signals held since
        // the fork come through, so an early stop still runs the clean-up.
        installShutdownHandler(SIGTERM, sig_hndlr);
        ChildProcess::releaseStopSignals();
        runChild(s, pollerState, daemon);
    });
    if (pid < 0) {
        const int forkError = errno;
        std::fprintf(stderr, "->fork() failed creating a child\n");
        throw std::runtime_error(std::string("startPoller() - fork() failed: ") + std::strerror(forkError));
    }
    settings_ = s;
    pollerState_ = &pollerState;
    inChild_ = inChild;
    restartable_ = true;
    std::fprintf(stderr, "Poller process %d started\n", static_cast<int>(pid));
}

void TablePoller::stop() {
    restartable_ = false;
    if (!running()) return;
    child_.terminate();
    std::fprintf(stderr, "WAITING FOR POLLER TO STOP\n");
    bool ended = child_.waitEnded(stopWaitMs);
    if (!ended) {
        // The child did not finish its clean-up in time (a statement
        // waiting on a lock, say): the trigger stays until the next start.
        std::fprintf(stderr, "ERR: poller did not stop in time, killing it\n");
        child_.kill();
        ended = child_.waitEnded(stopWaitMs);
    }
    // Reaps the child when it is ours; returns at once when the set-up
    // process forked it.
    if (ended) child_.reap();
    child_.release();
    std::fprintf(stderr, "Waited for poller to stop got it!\n");
}

void TablePoller::watch() {
    auto now = std::chrono::steady_clock::now();
    if (running()) {
        if (!child_.waitEnded(0)) return;
        std::fprintf(stderr, "poller ended unexpectedly: %s\n", endOf(child_.pid()).c_str());
        child_.release();
        restartAt_ = now + std::chrono::seconds(settings_.seconds);
        return;
    }
    if (!restartable_ || now < restartAt_) return;
    std::fprintf(stderr, "Starting the poller of %s again\n", settings_.table.c_str());
    try {
        start(settings_, *pollerState_, inChild_);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERR: %s\n", e.what());
        restartable_ = true;
        restartAt_ = now + std::chrono::seconds(settings_.seconds);
    }
}

// ---- the child ---------------------------------------------------------

// The poller lock, once an earlier poller of the table has ended; ends
// the process when it is asked to stop, or its daemon is gone, first.
std::unique_ptr<PollerLock> TablePoller::takeLock(const Settings& s, const ChildProcess::ParentLink& daemon) {
    std::unique_ptr<PollerLock> lock;
    bool held = false;
    try {
        lock = std::make_unique<PollerLock>(s.connect, s.table);
        held = lock->acquire(
            [&] { std::fprintf(stderr, "Waiting for the earlier poller of %s to end\n", s.table.c_str()); },
            [&] { return !stopRequested && !daemon.waitParentGone(100); });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERR: %s\n", e.what());
        _exit(1);
    }
    if (!held) _exit(0);
    return lock;
}

void TablePoller::runChild(const Settings& s, SharedDouble& pollerState, const ChildProcess::ParentLink& daemon) {
    std::unique_ptr<PollerLock> lock = takeLock(s, daemon);
    PeerClient engine = PeerClient(s.engineHost, s.enginePort).stopWhen(&stopRequested);
    std::unique_ptr<ShadowRows> shadow;
    int backOff = kFirstBackOff;
    while (!stopRequested && !daemon.parentGone()) {
        bool ok = true;
        if (static_cast<double>(pollerState) == 1.0) {
            try {
                if (!shadow) {
                    shadow = std::make_unique<ShadowRows>(s.table, s.columns, s.login, s.password, s.connect);
                    shadow->stayOpen();
                }
                ok = cycle(s, pollerState, *shadow, *lock, engine, daemon);
            } catch (const std::exception& e) {
                databaseFailed(e);
                ok = false;
            }
        }
        if (ok) {
            if (outage) std::fprintf(stderr, "Database available again: polling %s\n", s.table.c_str());
            outage = false;
            backOff = kFirstBackOff;
            pause(s.seconds, daemon);
        } else {
            // A new logon after the back-off.
            shadow.reset();
            pause(backOff, daemon);
            backOff = std::min(backOff * 2, kLastBackOff);
        }
    }
    if (!stopRequested) {
        // Trigger and shadow table stay: the rows captured meanwhile wait
        // for the next daemon's poller.
        std::fprintf(stderr, "Poller of %s ends: its daemon is gone\n", s.table.c_str());
        _exit(0);
    }
    std::fprintf(stderr, "Dropping tables and triggers\n");
    try {
        if (!shadow) shadow = std::make_unique<ShadowRows>(s.table, s.columns, s.login, s.password, s.connect);
        shadow->dropCapture();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERR: Failed to remove shadow table and/or trigger from table %s: %s\n", s.table.c_str(),
                     e.what());
        _exit(1);
    }
    // _exit: the daemon's exit handlers and its database handles are not
    // this process's to run or release.
    _exit(0);
}

bool TablePoller::cycle(const Settings& s, SharedDouble& pollerState, ShadowRows& shadow, PollerLock& lock,
                        const PeerClient& engine, const ChildProcess::ParentLink& daemon) {
    PollerLock::Note note = lock.read();
    const long long inFlight = note.sending;
    // Rows answered before the last poller could remove them go first.
    if (!removeAnswered(shadow, lock, note)) return false;
    std::vector<ShadowRows::Captured> rows;
    try {
        rows = shadow.pending();
    } catch (const std::exception& e) {
        databaseFailed(e);
        return false;
    }
    if (rows.empty()) return true;
    logMap("WHAT THERE IS", shadow.asMap(rows));
    for (size_t r = 0; r < rows.size(); ++r) {
        // A halt that came after the rows were read holds back the ones not
        // sent yet: they wait in the shadow table until "Run".
        if (stopRequested || daemon.parentGone() || static_cast<double>(pollerState) != 1.0) break;
        const ShadowRows::Captured& row = rows[r];
        if (row.id == inFlight)
            std::fprintf(stderr, "Sending row %lld of %s again: its request was in flight when the last poller ended\n",
                         row.id, s.table.c_str());
        note.sending = row.id;
        lock.write(note);
        PeerClient::Outcome outcome = deliver(s, row, engine);
        if (outcome != PeerClient::Outcome::Replied) {
            // Not delivered (or the poller is stopping): this row and the
            // rest wait for the next cycle. A request that never left
            // cannot have reached the engine.
            std::fprintf(stderr, "Request not delivered, %zu rows kept for the next cycle\n", rows.size() - r);
            if (outcome == PeerClient::Outcome::NoConnection) note.sending = 0;
            break;
        }
        note.sending = 0;
        note.answered.push_back(row.id);
        lock.write(note);
        // Removed in groups: the note keeps an answered row from being
        // sent again until then.
        if (note.answered.size() == PollerLock::maxAnswered && !removeAnswered(shadow, lock, note)) return false;
    }
    return removeAnswered(shadow, lock, note);
}

bool TablePoller::removeAnswered(ShadowRows& shadow, PollerLock& lock, PollerLock::Note& note) {
    try {
        shadow.remove(note.answered);
    } catch (const std::exception& e) {
        databaseFailed(e);
        return false;
    }
    note.answered.clear();
    lock.write(note);
    return true;
}

PeerClient::Outcome TablePoller::deliver(const Settings& s, const ShadowRows::Captured& row, const PeerClient& engine) {
    Map request = rowRequest(s, row.values);
    logMap("Sending", request);
    PeerClient::Outcome outcome = PeerClient::Outcome::NoConnection;
    try {
        outcome = engine.exchange(request);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERR: %s\n", e.what());
    }
    if (outcome != PeerClient::Outcome::Replied) return outcome;
    logMap("Receiving", request);
    auto status = request.find("sysResultStatus");
    if (status == request.end() || status->second != "-1")
        std::fprintf(stderr, "Transaction completed OK removing data from table\n");
    return outcome;
}
