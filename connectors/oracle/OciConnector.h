// The database connector daemon: its state, its first initialisation, the
// request loop on the port the engine assigned, and the orderly end.
//
// One object per program, built in the set-up process after registration
// and carried into the daemon by the second fork. It serves one connection
// at a time, without request children: a long statement holds every other
// client in the listen backlog.
//
// IPC: `pollerState` (a shared double under its own semaphore) is created
// by main after its environment checks, before the forks that share it,
// and handed in; finish() removes its semaphore.
// The poller child shares only that flag and the database.
#pragma once

#include <map>
#include <string>

#include "AcceptLoop.h"
#include "ConnectorConfig.h"
#include "HeldCommands.h"
#include "SetParam.h"
#include "SharedDouble.h"
#include "SocketObj.h"
#include "SqlSession.h"
#include "TablePoller.h"

class OciConnector : private AcceptLoop::Daemon, private HeldCommands::Daemon {
public:
    typedef std::map<std::string, std::string> Map;

    OciConnector(SharedDouble& pollerState, std::string hostName, std::string assignedName, int ourPort);

    // Opens or reopens the database, rebuilds the object table and starts
    // the poller when its parameters are complete; writes sysOpResult.
    // Throws std::runtime_error.
    void init(Map& request);
    // The first init, at start; a failure is logged. A database that
    // cannot be opened then is an outage: the daemon tries init again
    // between connections, on the outage schedule (SqlSession::logonDue),
    // until the database opens, and so takes every stored parameter over,
    // poller included, as at a start with the database up. So does every
    // init that gives the logon up (a re-open whose descriptions fail).
    void firstInit();

    // The daemon: listens on the assigned port and serves until
    // "Terminate", and after it while its poller finishes the exchange it
    // has out (at most PollerWatch::stopBoundSecs, after which the poller
    // is left to finish by itself; daemon commands are refused meanwhile);
    // then finish(), and the note of a stop in order
    // (CrashedInstance), written as "Terminate" is answered, is left in
    // the place of `pidFile`. While no client calls
    // it watches its poller (see TablePoller::watch). A daemon that cannot
    // listen ends with 1; it leaves `pidFile` when it `tookOver` an
    // instance, for the next start to take it back again. Never returns.
    [[noreturn]] void serve(const std::string& pidFile, bool tookOver);

    // "Set Param" and "Set Run State"; throws std::runtime_error.
    void sysRequest(Map& request);
    // Every request but the daemon commands, answered on `conn`; throws
    // (and then answers nothing).
    void ProcessMsg(SocketObj& conn, Map& request);
    // Stops the poller, removes the poller flag's semaphore, closes the
    // database.
    void finish();

    // One accepted request, answered on `conn` (or closed without an
    // answer where the protocol says so). A "Set Param" whose change stops
    // the poller begins the stop and is held (HeldCommands), with the
    // daemon commands that come after it, until the poller has ended or
    // PollerWatch::stopBoundSecs have passed (a poller still running then
    // is left to finish its exchange by itself; the new one waits for its
    // lock): meanwhile the daemon serves every other request, for the row
    // in flight may call it. Its answer follows the change. Such a wait
    // takes `conn`'s connection over.
    void handle(SocketObj& conn, Map& request);

    ConnectorConfig config;
    bool runStatus = true;
    int connectorState = 0;  // 0 running, 1 halted

    const std::string& assignedName() const { return assignedName_; }

    // The daemon's own logon: one opened by the set-up process belongs to
    // that process and is replaced here, right after the daemon's fork
    // (SqlSession::renewInDaemon).
    void reopenInDaemon();

private:
    // The accept loop's daemon (AcceptLoop): it watches its poller between
    // connections, every PollerWatch::watchMs.
    bool serving() override;
    void idle(bool waitBegins) override;
    int idleMs() const override;
    void serveConnection(SocketObj& connection) override;
    // The held commands' daemon (HeldCommands): a command is held while
    // the stop of the poller that it begins settles.
    bool terminating() const override;
    bool holds(const Map& request) override;
    void serveHeld(SocketObj& connection, Map& request, bool acknowledged) override;
    void refuseHeld(SocketObj& connection, Map& request, bool acknowledged) override;
    // "Set Param", "Set Run State" or "Terminate", served and answered now;
    // after "Terminate" the others are refused. A stop of the poller that
    // the command began but that its change did not take over (it failed
    // before init) ends with the same poller started again.
    void serveCommand(SocketObj& conn, Map& request);
    // Answers the command on `conn`, logged, without secrets.
    void reply(SocketObj& conn, const Map& request);
    // Whether serving this "Set Param" now would stop the poller (init
    // reopens the database or moves the poller to another table).
    bool changeStopsPoller(const Map& request) const;
    // The parameter a "Set Param" names; refused with the connector's text.
    SetParam setParam(const Map& request);
    // init; when it gives the logon up, the daemon waits for the database
    // (awaitDatabase) before it throws again.
    void initOrAwait(Map& request);
    void rebuild(Map& request);
    void takeOverStatements();
    void forgetTakenChanges();
    void startPollerIfComplete(Map& request);
    // Removes the trigger and the (emptied) shadow table of `table`.
    void dropCaptureOf(const std::string& table);
    void setPollerState(double wanted);
    // Between requests: init again when the logon was given up and one is
    // due, logging the database's return; a session lost to an outage logs
    // on again when due.
    void awaitDatabase();
    // Leaves the note of a stop in order (CrashedInstance), once; a failure
    // is logged, and tried again at the daemon's end.
    void noteTheStop();

    SharedDouble& pollerState_;
    std::string hostName_;
    std::string assignedName_;
    int ourPort_;
    SqlSession db_;
    TablePoller poller_;
    SocketObj listener_;
    HeldCommands held_{*this};
    bool stopNoted_ = false;
    // An init gave the logon up and no init has opened the database since.
    bool awaitingDatabase_ = false;
};
