#include "TablePoller.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unistd.h>

#include "ListeningPort.h"
#include "OutageSchedule.h"
#include "PeerClient.h"
#include "PollerJournal.h"
#include "RequestKeys.h"
#include "ShadowRows.h"
#include "ShutdownSignals.h"
#include "SqlDialect.h"

namespace {

// Columns a transaction request can carry: the select list of a statement
// holds no more.
const size_t kMaxColumns = 12;
// The longest pause after a refusal of the engine.
const int kLastRefusalBackOff = 60;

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

// Sleeps until the next logon is due, ending early as pause() does.
void pauseUntilDue(const OutageSchedule& schedule, const ChildProcess::ParentLink& daemon) {
    while (!schedule.due() && !stopRequested)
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

// A "-1" answer without a transaction id: the engine kept no record of the
// request (halted, or refused before it gave an id), so its row must wait.
bool refusal(const std::map<std::string, std::string>& reply) {
    return RequestKeys::equals(reply, "sysResultStatus", "-1") && RequestKeys::valueOr(reply, "sysTransId", "").empty();
}

void logStopped() { std::fprintf(stderr, "Waited for poller to stop got it!\n"); }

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
    // Nothing is held, so this only drops a restart still pending.
    watch_.stop();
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
        if (capture.install()) PollerJournal(s.connect, s.table).write({});
    }

    pid_t pid = watch_.start(
        [&](const ChildProcess::ParentLink& daemon) {
            inChild();
            // The handler is in place before the stop signals held since the
            // fork come through, so an early stop still ends in order.
            installShutdownHandler(SIGTERM, sig_hndlr);
            ChildProcess::releaseStopSignals();
            runChild(s, pollerState, daemon);
        },
        s.seconds);
    if (pid < 0) {
        const int forkError = errno;
        std::fprintf(stderr, "->fork() failed creating a child\n");
        throw std::runtime_error(std::string("startPoller() - fork() failed: ") + std::strerror(forkError));
    }
    settings_ = s;
    pollerState_ = &pollerState;
    inChild_ = inChild;
    std::fprintf(stderr, "Poller process %d started\n", static_cast<int>(pid));
}

void TablePoller::requestStop() {
    if (!watch_.stopBegun()) watch_.beginStop();
}

bool TablePoller::settling() {
    PollerWatch::Stop how;
    if (watch_.settling(how)) return true;
    if (how == PollerWatch::Stop::Ended) logStopped();
    return false;
}

void TablePoller::stop() {
    const pid_t pid = watch_.pid();
    const PollerWatch::Stop how = watch_.endStop();
    if (how == PollerWatch::Stop::NotRunning) return;
    if (how == PollerWatch::Stop::Running) {
        // The child ends by itself once its exchange is over; the next
        // poller waits for its lock.
        std::fprintf(stderr,
                     "Poller %d did not stop within %d seconds: left to finish the request it has out by itself\n",
                     static_cast<int>(pid), PollerWatch::stopBoundSecs);
        watch_.letGo();
        return;
    }
    // No request out (a statement that waits on a lock, say): the kill
    // sends nothing twice.
    if (how == PollerWatch::Stop::Killed) std::fprintf(stderr, "ERR: poller did not stop in time, killing it\n");
    logStopped();
}

// Asked once the bound has passed, long after the stop's SIGTERM: a child
// that had no request out then starts none, for it looks at its stop before
// each row. A journal that cannot be read counts as a request out.
bool TablePoller::killsLateChild() const {
    try {
        return PollerJournal(settings_.connect, settings_.table).read().sending == 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERR: %s\n", e.what());
        return false;
    }
}

// ChildProcess::reap's status: 128 plus a signal, an exit code, or -1.
std::string TablePoller::unaskedEnd(pid_t, int status, int) const {
    if (status < 0) return "not a child of this process, exit status unknown";
    if (status > 128) return "killed by signal " + std::to_string(status - 128);
    return "exit status " + std::to_string(status);
}

bool TablePoller::restart() {
    std::fprintf(stderr, "Starting the poller of %s again\n", settings_.table.c_str());
    try {
        start(settings_, *pollerState_, inChild_);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERR: %s\n", e.what());
        return false;
    }
    return true;
}

// ---- the child ---------------------------------------------------------

// The poller lock, once an earlier poller of the table has ended; ends
// the process when it is asked to stop, or its daemon is gone, first.
std::unique_ptr<PollerJournal> TablePoller::takeLock(const Settings& s, const ChildProcess::ParentLink& daemon) {
    std::unique_ptr<PollerJournal> lock;
    bool held = false;
    bool waited = false;
    try {
        lock = std::make_unique<PollerJournal>(s.connect, s.table);
        held = lock->acquire(
            [&] {
                waited = true;
                // The holder's latest note, read without the lock: only for
                // this line.
                const long long inFlight = lock->read().sending;
                if (inFlight == 0)
                    std::fprintf(stderr, "Waiting for the earlier poller of %s to end\n", s.table.c_str());
                else
                    std::fprintf(stderr,
                                 "Waiting for the earlier poller of %s to end: row %lld is in flight, sent "
                                 "again only if its request gets no answer\n",
                                 s.table.c_str(), inFlight);
            },
            [&] { return !stopRequested && !daemon.waitParentGone(100); });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERR: %s\n", e.what());
        _exit(1);
    }
    if (!held) _exit(0);
    if (waited) std::fprintf(stderr, "The earlier poller of %s has ended: polling\n", s.table.c_str());
    return lock;
}

void TablePoller::awaitDaemon(const Settings& s, const ChildProcess::ParentLink& daemon) {
    const auto keepWaiting = [&] { return !stopRequested && !daemon.parentGone(); };
    if (!ListeningPort::await(s.daemonPort, keepWaiting) && keepWaiting())
        std::fprintf(stderr, "Port %d of the daemon is not listening yet, polling all the same\n", s.daemonPort);
}

int TablePoller::BackOff::next() {
    const int now = next_;
    next_ = std::min(next_ * 2, last_);
    return now;
}

void TablePoller::runChild(const Settings& s, SharedDouble& pollerState, const ChildProcess::ParentLink& daemon) {
    std::unique_ptr<PollerJournal> lock = takeLock(s, daemon);
    awaitDaemon(s, daemon);
    // No stop flag: a stop lets the exchange out finish (the daemon bounds it).
    const PeerClient engine(s.engineHost, s.enginePort);
    std::unique_ptr<ShadowRows> shadow;
    OutageSchedule database;
    // The last failure's session had ended and was replaced at once.
    bool replacedAtOnce = false;
    BackOff refusals(kLastRefusalBackOff);
    while (!stopRequested && !daemon.parentGone()) {
        CycleEnd end = CycleEnd::Done;
        if (static_cast<double>(pollerState) == 1.0) {
            try {
                if (!shadow) {
                    shadow = std::make_unique<ShadowRows>(s.table, s.columns, s.login, s.password, s.connect);
                    shadow->stayOpen();
                }
                end = cycle(s, pollerState, *shadow, *lock, engine, daemon, refusals);
            } catch (const std::exception& e) {
                databaseFailed(e);
                end = CycleEnd::DatabaseFailed;
            }
        }
        if (end == CycleEnd::DatabaseFailed) {
            // A session the server ended (a restart) is replaced at once,
            // once: the wait begins only when a logon fails.
            const bool atOnce = shadow && shadow->lost() && !replacedAtOnce;
            replacedAtOnce = atOnce;
            shadow.reset();
            if (!atOnce) {
                database.failed();
                pauseUntilDue(database, daemon);
            }
            continue;
        }
        if (outage) std::fprintf(stderr, "Database available again: polling %s\n", s.table.c_str());
        outage = false;
        replacedAtOnce = false;
        database.reset();
        pause(end == CycleEnd::Refused ? std::max(s.seconds, refusals.next()) : s.seconds, daemon);
    }
    // Trigger and shadow table stay: the rows captured from now on wait
    // for the next poller.
    std::fprintf(stderr, "Poller of %s ends: %s\n", s.table.c_str(),
                 stopRequested ? "asked to stop" : "its daemon is gone");
    // _exit: the daemon's exit handlers and its database handles are not
    // this process's to run or release.
    _exit(0);
}

TablePoller::CycleEnd TablePoller::cycle(const Settings& s, SharedDouble& pollerState, ShadowRows& shadow,
                                         PollerJournal& lock, const PeerClient& engine,
                                         const ChildProcess::ParentLink& daemon, BackOff& refusals) {
    PollerJournal::Note note = lock.read();
    const long long inFlight = note.sending;
    // Rows answered before the last poller could remove them go first.
    if (!removeAnswered(shadow, lock, note)) return CycleEnd::DatabaseFailed;
    std::vector<ShadowRows::Captured> rows;
    try {
        rows = shadow.pending();
    } catch (const std::exception& e) {
        databaseFailed(e);
        return CycleEnd::DatabaseFailed;
    }
    if (rows.empty()) return CycleEnd::Done;
    CycleEnd end = CycleEnd::Done;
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
        Map reply;
        PeerClient::Outcome outcome = deliver(s, row, engine, reply);
        if (outcome != PeerClient::Outcome::Replied) {
            // Not delivered: this row and the rest wait for the next
            // cycle. A request that never left cannot have reached the
            // engine.
            std::fprintf(stderr, "Request not delivered, %zu rows kept for the next cycle\n", rows.size() - r);
            if (outcome == PeerClient::Outcome::NoConnection) note.sending = 0;
            break;
        }
        note.sending = 0;
        if (refusal(reply)) {
            lock.write(note);
            std::fprintf(stderr, "Request refused without a transaction (%s), %zu rows kept for a later cycle\n",
                         RequestKeys::valueOr(reply, "sysResultString", "").c_str(), rows.size() - r);
            end = CycleEnd::Refused;
            break;
        }
        refusals.reset();
        note.answered.push_back(row.id);
        lock.write(note);
        // Removed in groups: the note keeps an answered row from being
        // sent again until then.
        if (note.answered.size() == PollerJournal::maxAnswered && !removeAnswered(shadow, lock, note))
            return CycleEnd::DatabaseFailed;
    }
    return removeAnswered(shadow, lock, note) ? end : CycleEnd::DatabaseFailed;
}

bool TablePoller::removeAnswered(ShadowRows& shadow, PollerJournal& lock, PollerJournal::Note& note) {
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

PeerClient::Outcome TablePoller::deliver(const Settings& s, const ShadowRows::Captured& row, const PeerClient& engine,
                                         Map& reply) {
    reply = rowRequest(s, row.values);
    logMap("Sending", reply);
    PeerClient::Outcome outcome = PeerClient::Outcome::NoConnection;
    try {
        outcome = engine.exchange(reply);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERR: %s\n", e.what());
    }
    if (outcome != PeerClient::Outcome::Replied) return outcome;
    logMap("Receiving", reply);
    auto status = reply.find("sysResultStatus");
    if (status == reply.end() || status->second != "-1")
        std::fprintf(stderr, "Transaction completed OK removing data from table\n");
    return outcome;
}
