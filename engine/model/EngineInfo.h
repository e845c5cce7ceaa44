// The engine state: the servlet registry, the console parameters, the run
// state and dates, the console lock, the last counter values, and the index
// from each transaction to the servlet instances it needs.
//
// The daemon owns one (the global eInf, built by the loading constructor);
// every request child works on a copy made at its fork or passed by value.
// Changes to a copy never reach the daemon except through commands sent
// back to the engine port.
//
// transServlets holds non-owning pointers to ServletInstanceInfo records
// inside `hosts` of the same object. The pointers stay valid because:
//   - std::map nodes never move, and registry records are never removed
//     while the daemon runs;
//   - a forked child has the same addresses as its parent;
//   - copy construction and copy assignment re-point every entry at the
//     matching record (same host, type and instance name) of the copy's own
//     `hosts`, so a copy never refers into a state that may be destroyed
//     before it; moves keep the map nodes and therefore stay correct.
// The pointers own nothing. An index entry whose record is missing from the
// copied registry is dropped, so a reader never meets a null pointer.
//
// No member holds a descriptor or an IPC resource.
#pragma once

#include <map>
#include <string>

#include "model/FullServletName.h"
#include "model/HostInfo.h"
#include "model/ServletInstanceInfo.h"
#include "model/ServletTypeInfo.h"

class EngineInfo {
public:
    // instance name -> record in hosts
    typedef std::map<std::string, ServletInstanceInfo*> InstanceRefs;
    // type name -> instances
    typedef std::map<std::string, InstanceRefs> TypeRefs;
    // host name -> types
    typedef std::map<std::string, TypeRefs> HostRefs;
    // transaction name -> hosts
    typedef std::map<std::string, HostRefs> TransServletIndex;

    // Empty containers and texts, numbers 0, flags false.
    EngineInfo();
    // The loading constructor: engine port and base port, host name from
    // D_EROR_ENGINEHOSTNAME, console parameters from EngineFiles::kConsoleParams
    // in the working directory (defaults when it cannot be read). Throws a
    // std::string (not a std::exception) when `path` cannot be opened.
    EngineInfo(std::string path, int port);
    EngineInfo(const EngineInfo& other);
    EngineInfo& operator=(const EngineInfo& other);
    EngineInfo(EngineInfo&& other) = default;
    EngineInfo& operator=(EngineInfo&& other) = default;
    ~EngineInfo() = default;

    // Splits host ":" instance ["." ...] and checks the three names against
    // the registry, exactly as written. Throws std::runtime_error naming the
    // unknown host, type or instance. Changes nothing.
    FullServletName getServletName(std::string name);

    // Builds transServlets from `hosts`: every instance under its modelName.
    // Called once at start-up after TransSpec::getServletList.
    void bindServlets();

    // Defaults of a servlet type new to the registry: maximum 5, minimum 1,
    // available 0, total 0; servletType and instances are left alone.
    static void initServletType(ServletTypeInfo& type);

    // Forks a child that asks the host's first live node controller to start
    // what the host lacks; returns at once. Implemented in
    // daemon/EngineInfoActions.cpp.
    void startServlets(std::string host);
    // Writes and runs the failure mail script for emailAddress; sets
    // mailSent on success, throws std::runtime_error on failure.
    // Implemented in interpreter/FailureMail.cpp: the request child of a
    // failed transaction sends it.
    void sendMail();

    std::map<std::string, HostInfo> hosts;  // the servlet registry, by lower-case host name
    int enginePort = 0;                     // D_EROR_ENGINESOCKET
    int basePort = 0;                       // enginePort + 1
    std::string engineHostName;             // D_EROR_ENGINEHOSTNAME
    double lastTransCount = 0;
    double transIdBase = 0;  // ids count from transIdBase + 1 in this run
    double lastTransCompleted = 0;
    double lastTransFailed = 0;
    std::string startDate;  // ctime form
    std::string stopDate;   // ctime form
    bool consoleLocked = false;
    std::string consoleLockedBy;
    std::string transId;  // request child: transaction being run
    int phase = 0;        // request child: next persistence phase
    int engineState = 0;  // 0 running, 1 halted
    bool alarm = false;
    bool auditTrail = false;
    bool useEncryption = false;
    bool transactionMode = false;
    bool restartConnectors = false;
    bool emailOnFailure = false;
    bool mailSent = false;  // this copy has sent the failure mail
    std::string emailAddress;
    bool haltOnfailure = false;
    int numbOfFailures = 0;                            // failure limit
    std::map<std::string, std::string> consoleParams;  // the store as last read or written
    std::string consoleParamFile;                      // EngineFiles::kConsoleParams
    TransServletIndex transServlets;                   // see the class comment

private:
    void loadConsoleParams();
    void copyFields(const EngineInfo& other);
    // Re-points the index copied from `from` at this object's registry.
    void rebindIndex(const TransServletIndex& from);
};
