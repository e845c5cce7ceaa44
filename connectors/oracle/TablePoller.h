// The table poller: a row trigger copies every inserted or updated row of
// the poll table into a shadow table, and a poller child empties the
// shadow table once per cycle and sends one transaction request per row
// to the engine.
//
// No row is lost: a cycle takes its rows under an exclusive lock (lock,
// count, select, delete, commit as one step; on failure nothing is sent
// and the rows stay), and a request that cannot be delivered (no
// connection, or no reply) ends the cycle and puts its row and every
// later one back into the shadow table. A "-1" reply is not resent: the
// engine keeps the failed transaction. A shadow table that still holds
// rows when the poller stops is kept, and the next start uses it again.
//
// Stopping: the child's SIGTERM handler (installed without SA_RESTART)
// interrupts a connect or read to the engine, which may be waiting on a
// transaction that calls this connector's daemon, the very process that
// is stopping the poller; stop() waits a bounded time on a process
// descriptor and then kills the child. A killed child leaves the trigger,
// which the next start replaces.
//
// The child never uses its parent's database handles: it logs on itself.
// The process descriptor is inherited by a later fork (the daemon), so the
// daemon can stop a poller that its set-up process forked.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "FieldSpec.h"
#include "PeerClient.h"
#include "ShadowRows.h"
#include "SharedDouble.h"
#include "SqlSession.h"

class TablePoller {
public:
    typedef std::map<std::string, std::string> Map;

    struct Settings {
        std::string table;                // the poll table, one of the described tables
        std::vector<fieldSpec> columns;   // its columns in description order
        std::vector<std::string> fields;  // the object's field names, ascending
        int seconds = 2;
        std::string model;
        std::string instance;             // sysClientId and the field keys' prefix
        std::string engineHost;
        int enginePort = 0;
        std::string login, password, connect;
    };

    // Time a stop waits for the child's own clean-up before it kills it.
    static const int stopWaitMs = 10000;

    // Creates the shadow table when missing and the trigger on the
    // daemon's logon `db`, commits, and
    // forks the child. Throws std::runtime_error when a statement fails,
    // the table has more columns than a request can carry, or the fork
    // fails. `inChild` runs first in the child (closing what it must not
    // hold, such as the daemon's listener).
    void start(const Settings& s, SqlSession& db, SharedDouble& pollerState, const std::function<void()>& inChild);
    // SIGTERM, a bounded wait, then SIGKILL; reaps the child when it is ours.
    void stop();
    bool running() const { return pid_ > 0; }

    // The transaction request for row `r` of a cycle's result map.
    static Map rowRequest(const Settings& s, const Map& rows, int r);

private:
    [[noreturn]] static void runChild(const Settings& s, SharedDouble& pollerState);
    static void cycle(const Settings& s, ShadowRows& shadow, const PeerClient& engine);
    static void putBack(ShadowRows& shadow, const std::vector<ShadowRows::Row>& rows);
    bool waitEnd(int timeoutMs) const;
    void signal(int sig) const;

    pid_t pid_ = -1;
    int pidfd_ = -1;
};
