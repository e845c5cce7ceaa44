// The service commands that the engine daemon runs itself, on its live
// state, while the dispatcher holds a synchronous connection: registration,
// assignment and liveness of servlets, the console lock, the run state, and
// the commands of the console that change the transaction table.
//
// Binding: `info` is the daemon's engine state and `spec` the current
// transaction table; the object owns neither. The dispatcher reads `spec`
// too, so a command that replaces the table replaces this pointer.
//
// Handlers take the request map, write their results into it and fail by
// throwing std::runtime_error with the system's message; what they changed
// before the failure stays changed. The dispatcher turns a failure into
// "-1" and a map without sysResultStatus into the "0"/"OK" reply.
//
// Only the daemon calls these, one at a time. Two of them fork short-lived
// helpers (the pinger update here, the start request of a node controller
// in EngineInfo::startServlets); a helper works on its own copy of the
// registry, changes nothing in the daemon and is never waited for.
//
// Adding a command: give it a code, a handler and a row of serviceCmds.
#pragma once

#include <map>
#include <string>

#include "model/EngineInfo.h"
#include "model/TransSpec.h"

class SyncServiceCmds {
public:
    using Map = std::map<std::string, std::string>;

    enum SyncServiceCmdTyp {
        registerServletCmd = 0,
        setEngineStateCmd = 1,
        lockCmd = 2,
        unlockCmd = 3,
        setConsoleParamCmd = 4,
        registerTransactionCmd = 5,
        reloadTransactionsCmd = 6,
        suspendModelCmd = 7,
        activateModelCmd = 8,
        deleteModelCmd = 9,
        installCmd = 10,
        setPersistenceCmd = 11,
        liveCmd = 12,
        assignServletCmd = 13,
        freeServletCmd = 14,
        nodeInfoCmd = 15,
        updateTransStatusesCmd = 16,
        markServletUnavailableCmd = 17,
        notSynchronous = 18
    };

    using Handler = void (SyncServiceCmds::*)(Map&);

    struct CmdRow {
        const char* name;
        SyncServiceCmdTyp code;
        Handler handler;  // null only in the end row
    };

    // Searched in row order; ended by the row whose name is empty.
    static const CmdRow serviceCmds[];

    SyncServiceCmds(EngineInfo& info, TransSpec* spec);

    // The code of the row whose name equals sysRequest exactly; 18 when
    // sysRequest is absent, empty or names no synchronous command.
    SyncServiceCmdTyp getCmdCode(const Map& request) const;

    // Runs the command named by sysRequest. A name that is no synchronous
    // command is logged (" ERR: Unknown sysRequest!") and fails.
    void execute(Map& request);

    static bool iscret(char c);

    // Engine control.
    void lock(Map& request);
    void unlock(Map& request);
    void live(Map& request);
    void setEngineState(Map& request);
    void nodeInfo(Map& request);

    // Registration.
    void registerServlet(Map& request);

    // Assignment and liveness.
    void assignServlet(Map& request);
    void freeServlet(Map& request);
    void markServletUnavailable(Map& request);
    void updateTransStatuses(Map& request);
    // Forks a helper that sends "Pinger Update" to the first pinger of the
    // registry; the daemon goes on at once. Never fails the caller.
    void updatePinger(Map& request);

    // Console parameters, persistence flag, install.
    void setConsoleParam(Map& request);
    void setPersistence(Map& request);
    void install(Map& request);

    // Specification management.
    void registerTransaction(Map& request);
    void reloadTransactions(Map& request);
    void suspendModel(Map& request);
    void activateModel(Map& request);
    void deleteModel(Map& request);

    EngineInfo& info;
    TransSpec* spec;

private:
    const CmdRow* findRow(const Map& request) const;
    ServletInstanceInfo& registerWithoutName(Map& request, const std::string& host, const std::string& type);
    ServletInstanceInfo& registerWithName(Map& request, const std::string& host, const std::string& name);
    void registerNodeController(Map& request, const std::string& host, ServletInstanceInfo& node);
};
