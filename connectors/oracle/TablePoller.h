// The table poller: a row trigger copies every inserted or updated row of
// the poll table into a shadow table, and a poller child sends one
// transaction request per captured row to the engine, oldest first.
//
// No row is lost and none is sent twice but the one in flight at a kill:
// the child takes the rows in capture order, sends each, and removes it
// from the shadow table only once the engine answered (the outbox; answered
// rows go in groups, one statement each); a "-1" answer that carries a
// transaction id removes it too (the engine keeps the failed transaction).
// A "-1" without an id is a refusal: the engine kept no record (it is
// halted, say), so the row waits, the cycle ends and the child backs off
// (1 s doubling to 60 s, never below the polling interval; the interval
// again once a row is delivered). A request that cannot be delivered (no
// connection, or no reply) ends the cycle too and its row waits.
// The rows in flight are noted in the poller's journal (PollerJournal,
// also the poller lock), so a poller that ended anywhere is followed by one
// that removes the answered ones and sends at most the one whose request
// was out again, and says so.
//
// One poller per poll table: the child works only while it holds the
// poller lock (a successor waits for it), and it ends by itself once the
// daemon it serves is gone: it holds the read end of a pipe whose write end
// only the daemon keeps (ChildProcess's link). A database outage is ridden
// out: a failed step is logged once per outage, and the child logs on again
// on the outage schedule (OutageSchedule); a session the server ended (a
// restart) is replaced at once, the wait beginning only when that logon
// fails.
//
// Capture outlives the poller: however the child ends, trigger and shadow
// table stay, so rows written while no poller runs wait for the next one.
// Only the daemon removes them, when the operator points it at another
// table (ShadowRows::dropCapture).
//
// Supervision is a PollerWatch's; this class keeps the table poller's own
// policy. Stopping: SIGTERM asks the child to end once the exchange it has
// out is over, for the engine may be running that row's transaction, which
// may call this connector's daemon: the daemon keeps serving meanwhile
// (requestStop(), then settling() in its request loop). stop() waits for
// the end on a process descriptor, at most PollerWatch::stopBoundSecs from
// the request. A child still running then with a request out is not
// killed (its row would go again) but let go: it ends by itself once its
// exchange is over, and a next poller, of this daemon or of a later one,
// waits for its lock before it reads the row in flight. One with no
// request out (stuck in a statement, say) is killed: it sends nothing more
// after the stop's SIGTERM, so nothing goes twice. watch() notices a child
// that ended without being asked and starts a new one one polling interval
// later.
//
// The first poller is forked before its daemon listens; the child sends
// nothing until the daemon's port listens (at most ListeningPort's bound),
// for a row's model may call this connector, and a call that finds no
// daemon fails that row's transaction.
//
// The child never uses its parent's database handles: it logs on itself.
// The child is held by the PollerWatch, whose process descriptor and link
// are inherited by a later fork (the daemon), so the daemon can watch and
// stop a poller that its set-up process forked.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "ChildProcess.h"
#include "FieldSpec.h"
#include "PeerClient.h"
#include "PollerJournal.h"
#include "PollerWatch.h"
#include "ShadowRows.h"
#include "SharedDouble.h"

class TablePoller : private PollerWatch::Policy {
public:
    typedef std::map<std::string, std::string> Map;

    struct Settings {
        std::string table;               // the poll table, one of the described tables
        std::vector<fieldSpec> columns;  // its columns in description order
        int seconds = 2;
        std::string model;
        std::string instance;  // sysClientId and the field keys' prefix
        std::string engineHost;
        int enginePort = 0;
        int daemonPort = 0;  // the port of the daemon the rows' models may call
        std::string login, password, connect;
    };

    TablePoller() = default;
    TablePoller(const TablePoller&) = delete;
    TablePoller& operator=(const TablePoller&) = delete;

    // Fits the shadow table to the poll table and creates the trigger (on a
    // logon of its own), then forks the child. Throws std::runtime_error
    // when a statement fails, a kept shadow table holding rows does not
    // fit, the table has more columns than a request can carry, or the fork
    // fails. `inChild` runs first in the child (closing what it must not
    // hold, such as the daemon's listener). A restart still pending from an
    // earlier poller's unasked end is dropped, also when this start fails.
    // REQUIRES: no poller held (running() is false).
    void start(const Settings& s, SharedDouble& pollerState, const std::function<void()>& inChild);
    // Asks the child to end after its exchange (SIGTERM, once) and starts
    // the bound of the stop. No new child is started afterwards.
    void requestStop();
    // After requestStop(): the child has not ended and the bound has not
    // passed, so the daemon goes on serving. Logs the child's end.
    bool settling();
    // requestStop() was called and no stop() or start() since.
    bool stopBegun() const { return watch_.stopBegun(); }
    // Ends the stop: requestStop(), the rest of the bound; a child still
    // running then is let go when it has a request out, else killed
    // (either logged); one that ended is reaped when it is ours. Either way
    // no poller is held afterwards.
    void stop();
    // A poller is held: also one that has just ended, whose end watch()
    // has yet to notice.
    bool running() const { return watch_.pid() > 0; }
    // In the daemon, between requests: PollerWatch logs a child that ended
    // without being asked and starts a new one once a polling interval has
    // passed since.
    void watch() { watch_.watch(); }

    // The transaction request for one captured row.
    static Map rowRequest(const Settings& s, const ShadowRows::Row& row);

private:
    // Pauses in seconds after the engine's refusals in a row: from 1,
    // doubling, to a cap.
    class BackOff {
    public:
        explicit BackOff(int last) : last_(last) {}
        int next();
        void reset() { next_ = 1; }

    private:
        int last_;
        int next_ = 1;
    };
    enum class CycleEnd { Done, Refused, DatabaseFailed };

    [[noreturn]] static void runChild(const Settings& s, SharedDouble& pollerState,
                                      const ChildProcess::ParentLink& daemon);
    // One poll step; a delivered row resets `refusals`.
    static CycleEnd cycle(const Settings& s, SharedDouble& pollerState, ShadowRows& shadow, PollerJournal& lock,
                          const PeerClient& engine, const ChildProcess::ParentLink& daemon, BackOff& refusals);
    static std::unique_ptr<PollerJournal> takeLock(const Settings& s, const ChildProcess::ParentLink& daemon);
    static void awaitDaemon(const Settings& s, const ChildProcess::ParentLink& daemon);
    // Sends the row's request and logs the answer, which it leaves in `reply`.
    static PeerClient::Outcome deliver(const Settings& s, const ShadowRows::Captured& row, const PeerClient& engine,
                                       Map& reply);
    // Removes the rows the note holds as answered; false when the database
    // failed it (the note keeps them).
    static bool removeAnswered(ShadowRows& shadow, PollerJournal& lock, PollerJournal::Note& note);

    // The poller's own part of its supervision: an unasked end is told by
    // its exit status, and a restart starts the same poller again.
    std::string unaskedEnd(pid_t pid, int status, int seconds) const override;
    bool restart() override;
    // A child that outlasts a stop is killed only when its journal notes
    // no request out: one that has may have reached the engine, whose
    // transaction a kill would make the next poller start again.
    bool killsLateChild() const override;

    PollerWatch watch_{*this};

    // What a restart needs.
    Settings settings_;
    SharedDouble* pollerState_ = nullptr;
    std::function<void()> inChild_;
};
