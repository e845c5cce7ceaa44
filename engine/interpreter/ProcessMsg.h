// The request interpreter: serves the one request of an engine request
// child. A service request (one with sysRequest) is forwarded to the servlet
// it names or answered by the asynchronous commands of the base class; any
// other request is a transaction: it is checked, stamped with a time and a
// transaction id, recorded phase by phase under D_EROR_PERSISTDIR/InProgress,
// run statement by statement (calling servlets inside BeginTransaction /
// CommitTransaction / RollBackTransaction brackets), counted in the shared
// counters, and its phase files are then moved to AuditTrail, removed, or
// moved to Failed.
//
// Ownership: the object owns its copies of the engine state and the tables;
// `data` is the caller's request map, which the object reads and rewrites
// in place and which is the reply when run() returns or throws. Every
// socket it opens is closed before the exchange's function returns.
//
// Life: one object per request child; construct it, call run() once,
// destroy it. Nothing it changes in its copies reaches the daemon; the ways
// back are the shared counters, the phase files, and synchronous commands
// sent to the engine's own port ("Set Engine State", "Mark Servlet
// Unavailable").
//
// REQUIRES: the engine counters exist (createCounters); D_EROR_PERSISTDIR
// names a tree with InProgress, Failed and AuditTrail; the caller is a
// forked child of the daemon (the constructor changes signal dispositions of
// the process).
#pragma once

#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "console/AsyncServiceCmds.h"
#include "model/BizProcInfo.h"
#include "model/EngineFiles.h"
#include "model/EngineInfo.h"
#include "model/FuncSpec.h"
#include "model/ServletRef.h"

class ProcessMsg : public AsyncServiceCmds {
public:
    ProcessMsg(EngineInfo info, std::map<std::string, FuncSpec> transactions,
               std::map<std::string, BizProcInfo> bizProcs, Map& request);
    ~ProcessMsg();
    ProcessMsg(const ProcessMsg&) = delete;
    ProcessMsg& operator=(const ProcessMsg&) = delete;

    // Serves the request. Returns 0 on success; on failure throws
    // std::runtime_error with the failure message, after the failure has
    // been recorded (last phase, counter, mail, halt, files to Failed).
    int run();

    // The checks, phase 0, the statements and the closing commit.
    void doRequest();
    // Writes `m` as the next phase file of this transaction. Never
    // replaces a file: a name that is taken fails the transaction. The
    // message names the id and the phase, never a path.
    void persist(Map& m);
    static void alarmHndlr(int);

    // Statement interpreter.
    void nextCodeLine();
    void nextScope(std::list<int>& actions, std::list<std::string>& lines);
    int conditionStatement(std::string& text, Map& data, std::list<int>& actions, std::list<std::string>& lines);
    void assignement(std::string& text, Map& data, std::list<int>& actions, std::list<std::string>& lines);
    bool evalExpr(std::string& text, Map& data);
    static void removeSpaces(std::string& text);

    // Servlet calls and field fetches.
    //
    // runStatement: calls host:instance.object.method, with one
    // BeginTransaction before the first call to an instance. The reply
    // replaces the map; a call that gets no whole, non-empty reply keeps the
    // map from before it and leaves sysResultStatus "-1" naming the servlet.
    // A "-1" to "Set", or a failed begin, rolls back every begun instance and
    // throws; a begin whose exchange broke may have been made, so its
    // instance is rolled back too. Every exchange asks for a reply and
    // carries this child's bracket id (sysTransaction), whatever a servlet
    // echoed before.
    void runStatement(std::string& text, Map& data, std::list<int>& actions, std::list<std::string>& lines);
    // Fetches host:instance.object.field with a "Get" and stores every field
    // of the reply under host:instance.object.<key>; throws when the field
    // cannot be had (inside try too).
    void loadField(std::string name);

    // Service requests and messages to the engine's own port.
    //
    // sysRequest: forwards a request naming sysServletName (or
    // sysConnectorName) on sysServletHostName to that instance, whose reply
    // becomes the map; an unreachable instance is reported to the daemon
    // ("Mark Servlet Unavailable") and fails the request. Any other request
    // goes to the asynchronous commands.
    void sysRequest(Map& request);
    void markServletUnavailable(std::string host, std::string instance);
    // One synchronous command to the engine's own port; the reply replaces
    // `m`. The connection is closed as soon as the reply is read.
    void messageEngine(Map& m);
    void updateTransactionStatuses();
    // Dumps `m` to standard error when its sysDebug is "True".
    static void printMap(Map& m);

    // host -> instances begun in this transaction and not yet committed or
    // rolled back, in the order of their first call
    std::map<std::string, std::vector<std::string>> touchedServlets;
    // Host and instance of the begin whose exchange broke, which the
    // roll-back that follows includes; empty otherwise.
    std::pair<std::string, std::string> unsureBegin;
    // What the instances whose roll-back did not succeed answered, one line
    // each: the failure's record says what they did (a roll-back may find
    // that the instance's commit had been made).
    std::string rollBackAnswers;
    std::list<std::string> lines;
    std::list<int> actions;
    int codeLine = 1;
    // The models are the command base's `transactions`: one copy per child.
    EngineInfo info;
    Map& data;
    std::string transName;

private:
    void runStatements();

    // Steps of runStatement. The method's reference with every part present
    // (each missing part refused with its own message); the port of its
    // instance; BeginTransaction on the instance's first call in this
    // transaction; the call itself, whose reply replaces `data`.
    static ServletRef methodReference(const std::string& text);
    int methodPort(const ServletRef& ref) const;
    void beginOnFirstCall(const ServletRef& ref, int port);
    void callMethod(const std::string& text, const ServletRef& ref, int port, Map& data);
    // Steps of loadField: the port of the field's instance; the "Get"
    // exchange, failing the statement on a "-1"; the reply's fields stored
    // in the transaction map under host:instance.object.<key>.
    int fieldPort(const ServletRef& ref) const;
    void fetchField(const ServletRef& ref, int port, Map& fetch);
    void storeFetched(const ServletRef& ref, Map& fetch);
    // CommitTransaction to every begun instance in turn. An instance counts
    // as committed only when it answered (an empty close included, as the
    // database connector answers); one that cannot be reached, refuses, or
    // whose exchange broke fails the transaction there and stays begun, so
    // the failure path rolls it back with the ones after it.
    void commitAll();
    // Best effort: every begun instance gets RollBackTransaction, live in
    // the registry or not; one that cannot be reached or refuses is logged
    // and the walk goes on, nothing is thrown. Empties touchedServlets.
    void rollBackAll();
    // Raises transCount and builds the id from this run's base, the count
    // and the process id; sets transId and sysTransId.
    void takeId();
    // The failure phase, written under the id of a record the engine keeps
    // of this request; the reply's sysTransId then names that record, and
    // a reply gets no sysTransId when nothing is on disk under one.
    void recordFailurePhase();
    // Nothing of the request is on disk under an id: it is refused like a
    // request of a halted engine, without an id.
    void refuseWithoutRecord();
    // After a phase name turned out to be taken: moves what this
    // transaction wrote to Failed and takes a fresh id for its failure
    // phase. Returns the id the moved phases keep (empty when there were
    // none).
    std::string recordUnderFreshId();
    // The failure path of run(); always throws `cause`, followed by what
    // the roll-backs that did not succeed answered.
    [[noreturn]] void failRequest(const std::string& cause);
    void completeTransaction();
    void haltEngine();
    // Moves every phase file from InProgress to `area`.
    void movePhases(EngineFiles::PhaseArea area);
    // Removes every phase file from InProgress.
    void removePhases();
    std::string phasePath(EngineFiles::PhaseArea area, int phase) const;
    // What a bracket (begin, commit, roll-back) sends: the instance's own
    // copy of the transaction map without its result keys, with sysMethod,
    // the bracket id and sysReply "True".
    Map bracketRequest(const std::string& method) const;
    // The requester's sysReply and sysAsync as they arrived, put back into
    // the final map of a transaction.
    void restoreRequesterFlags();

    bool serviceRequest = false;  // the request carried sysRequest
    bool idTaken = false;         // a phase name of transId was taken
    std::string bracketId;        // sysTransaction of every servlet exchange
    std::set<int> skipElse;       // codeLine of each else whose if held
    bool hadReply = false;
    std::string requesterReply;
    bool hadAsync = false;
    std::string requesterAsync;
};
