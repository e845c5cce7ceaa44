// The servlet: the framework's interface to a servlet program and its
// self-description.
//
// Every servlet program derives one class (called Servlet by convention)
// from BaseServlet, builds one object of it in main and hands it to
// ServletRunner. Its constructor sets servletTypeName and servletType and
// declares the configuration parameters, objects and methods with the
// declaration calls below. Registration fills assignedName, assignedPort and
// the stored parameter values; the daemon's object is the authoritative one
// afterwards ("Set Param", "Set Run State" and the request count change it).
//
// The six pure operations are called by the framework with the request map
// by reference; they may add and change keys and report a failure by
// throwing std::runtime_error.
//
// Across fork: a request child works on the copy it got at the fork; nothing
// it changes (openTransactions included) returns to the daemon, which is why
// open transactions are kept in a file. The object owns no descriptor and
// no IPC resource. ServletObj pointers in objs are not owned.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ServletObj.h"
#include "ServletObjectInfo.h"
#include "ServletKind.h"
#include "ServletParamInfo.h"

class BaseServlet {
public:
    // Takes the host name; throws
    // "BaseServlet::BaseServlet() - gethostname() failed" when it cannot.
    BaseServlet();

    virtual void init(std::map<std::string, std::string>& request) = 0;
    virtual void service(std::map<std::string, std::string>& request) = 0;
    virtual void finish(std::map<std::string, std::string>& request) = 0;
    virtual void beginTransaction(std::map<std::string, std::string>& request) = 0;
    virtual void commitTransaction(std::map<std::string, std::string>& request) = 0;
    virtual void rollBackTransaction(std::map<std::string, std::string>& request) = 0;

    // A commit's request child may die after the commit's point of no
    // return (what it changed can no longer be undone) and before the
    // framework has dropped the id from the ".tid". A servlet that can tell
    // keeps a trace of that point until forgetCommit(); its
    // rollBackTransaction then finishes the commit and throws CommitMade.
    // commitMade() says whether the trace of `id` is there; the framework
    // asks it only for an end whose id is no longer open (the child died
    // after dropping it), and then answers a commit with success and a
    // roll-back with CommitMade. forgetCommit() runs in the request child
    // once the id has left the ".tid" after a commit, or after a roll-back
    // that met a commit made; its failure is logged, never answered.
    virtual bool commitMade(const std::string& id) {
        (void)id;
        return false;
    }
    virtual void forgetCommit(const std::string& id) { (void)id; }

    // The daemon's accept loop calls idle() before it waits for each
    // connection and, when idleMs() is not negative, again whenever no
    // connection came for that many milliseconds: a servlet that watches
    // something of its own (a poller) looks at it there. Runs in the
    // daemon; must not block.
    virtual int idleMs() const { return -1; }
    virtual void idle() {}
    // After "Terminate" (finish has run and the reply is sent) the accept
    // loop goes on serving while this is true, so that work in flight that
    // needs this daemon (a commit) is answered before the listener closes;
    // a new transaction is refused then (ServletRunnerProc). The servlet
    // bounds how long it stays true. The framework settles on its own for
    // the transactions open in the instance's ".tid" (TransactionSettle);
    // this is for work of the servlet's own beside them (its poller).
    virtual bool settling() { return false; }
    // Whether a "Set Param" whose init fails keeps the new value, in memory
    // and in the ".cfg" (the framework's rule: what a failed command changed
    // stays). A servlet that answers false has the refused value taken back,
    // so that its answer and its stored configuration agree.
    virtual bool refusedParamStays() const { return true; }
    // Before the daemon serves "Set Param" or "Set Run State": true while
    // serving `request` now would wait for work of the servlet's own that
    // may need this daemon to end (a poller whose transaction calls it).
    // The first true answer begins ending that work; the daemon then holds
    // the command, and the daemon commands after it, serves every other
    // request meanwhile and asks again each turn of its loop. The servlet
    // bounds how long it answers true.
    virtual bool holdsCommand(const std::map<std::string, std::string>& request) {
        (void)request;
        return false;
    }
    // Runs in each request child right after its fork: the child lets go
    // of what must stay the daemon's alone (the link whose end tells a
    // poller that its daemon is gone).
    virtual void forkedForRequest() {}

    // Declaration calls. Each returns 0 except AddOption for a parameter
    // that is not declared (1, and a line on standard error).
    int SetName(std::string name);
    int AddObject(std::string objectName);
    int AddField(std::string objectName, std::string fieldName);
    int AddMethod(std::string objectName, std::string methodName, ServletObj* obj);
    // Declares (or declares again) a parameter: not set, empty value; the
    // options already added stay. display false marks a secret: its value
    // is never logged nor sent back by "Get Config Values".
    int AddConfigParam(std::string paramName, int maxSize, std::string allow, bool display);
    int AddOption(std::string paramName, std::string option);
    int ClearObjects();
    void activate();
    void suspend();
    bool ParamWasSet(std::string paramName);

    // Sends `event` to the engine (one connection attempt, sysClientId set
    // to assignedName) and replaces it with the reply; the map is left
    // empty when the engine cannot be reached.
    void PublishEvent(std::map<std::string, std::string>& event);
    // Starts transaction `eventName` in the engine; throws
    // "ERR: transaction <name> failed" when the reply's status is not "0".
    void PublishEvent(std::string eventName);

    int requestsReceived = 0;
    std::string servletTypeName;
    int servletType = 0;  // a ServletKind::Kind
    std::string servletHostName;
    std::string engineHostName;
    std::string procName;
    std::string assignedName;
    int assignedPort = 0;
    int enginePort = 0;
    int connectorState = 0;  // 0 running, 1 halted
    std::map<std::string, ServletParamInfo> configParams;
    std::map<std::string, ServletObjectInfo> objs;
    std::vector<std::string> openTransactions;

protected:
    // Not virtual: the servlet lives in main and is never deleted through
    // this base.
    ~BaseServlet() = default;
    BaseServlet(const BaseServlet&) = default;
    BaseServlet& operator=(const BaseServlet&) = default;
};
