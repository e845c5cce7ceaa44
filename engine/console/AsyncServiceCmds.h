// The service commands that an engine request child answers by itself, from
// the copies of the engine state and of the transaction tables that it got
// at its fork: listings of servlets, models and business processes, the
// engine state, the code of a model, and (added beside these) the servlet
// specification inquiries and the failed-transaction commands.
//
// Ownership: the object owns its three copies; nothing is ever written back
// to the daemon. A command that must change the daemon's state sends a
// request to the engine's own port. The shared counters are the only values
// read live (under their semaphores).
//
// Adding a command: give it a code, a handler member and a row in
// serviceCmds (its name, code and handler).
//
// REQUIRES: the engine counters exist (createCounters) for "Get Engine State";
// D_EROR_TRANSSPECDIR is set for "Get Trans Code".
// A copy in a forked child may do everything; the object holds no descriptor
// and no IPC resource of its own.
#pragma once

#include <map>
#include <string>

#include "model/BizProcInfo.h"
#include "model/EngineInfo.h"
#include "model/FuncSpec.h"

class AsyncServiceCmds {
public:
    typedef std::map<std::string, std::string> Map;

    // Codes of the command table; 19 is "not an asynchronous command".
    enum AsyncServiceCmdTyp {
        GetEngineState = 0,
        ListTransformers = 1,
        ListConnectors = 2,
        ListFailedTrans = 3,
        GetPhaseData = 4,
        GetTransCode = 5,
        ListModels = 6,
        ListRecoveryPoints = 7,
        GetTransSchema = 8,
        DeleteFailedTrans = 9,
        ListBizProcs = 10,
        RunRecovery = 11,
        SetPhaseData = 12,
        ListServletTypes = 13,
        GetServletInfo = 14,
        ListNodeControllers = 15,
        GetServletSpec = 16,
        ListPingServlets = 17,
        TmpServletConf = 18,
        NotAsyncCmd = 19
    };

    struct CmdRow {
        const char* name;
        int code;
        void (AsyncServiceCmds::*handler)(Map&);
    };
    // Searched in row order; ended by the row whose name is empty.
    static const CmdRow serviceCmds[];

    AsyncServiceCmds(EngineInfo info, std::map<std::string, FuncSpec> transactions,
                     std::map<std::string, BizProcInfo> bizProcs);
    ~AsyncServiceCmds() = default;

    // The code of the row whose name equals sysRequest exactly; 19 when none.
    static int getCmdCode(Map request);
    // Runs the command named by sysRequest; its reply keys are written into
    // `request`. Throws std::runtime_error with the command's message, or
    // "Unknown AsyncServiceCmd sysRequest >name<" for a name not in the table.
    void execute(Map& request);

    // Handlers: each writes its reply keys into the map it is given.
    void getEngineState(Map& request);
    void listTransformers(Map& request);
    void listConnectors(Map& request);
    void listNodeControllers(Map& request);
    void listPingServlets(Map& request);
    void listModels(Map& request);
    void listBizProcs(Map& request);
    void listServletTypes(Map& request);
    // Failures are written into the reply; never throws.
    void getServletInfo(Map& request);
    void getTransCode(Map& request);
    void getTransSchema(Map& request);

    // Servlet specification inquiries.
    void getServletSpec(Map& request);
    void tmpServletConf(Map& request);

    // Failed transactions.
    void listFailedTrans(Map& request);
    void listRecoveryPoints(Map& request);
    void getPhaseData(Map& request);
    void setPhaseData(Map& request);
    void deleteFailedTrans(Map& request);
    void runRecovery(Map& request);

    std::map<std::string, FuncSpec> transactions;
    std::map<std::string, BizProcInfo> bizProcs;
    EngineInfo engineInfo;

private:
    // One walk over every instance of every type of every host, keeping
    // those of the given kind (or, for the ping list, every live non-pinger).
    void listInstances(Map& request, int kind, const std::string& nameKey, const std::string& hostKey);
};
