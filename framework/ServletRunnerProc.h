// Serves one request in a request child of a servlet daemon: spec,
// configuration values, ping, run status, and method calls on declared
// objects, with "BeginTransaction", "CommitTransaction" and
// "RollBackTransaction" checked against the instance's open-transaction
// file ("<instance>.tid" in D_EROR_TID, a PersistStream string list).
// A roll-back that meets a commit already made (BaseServlet::commitMade,
// CommitMade) drops the id like any end and answers the failure.
//
// The open-transaction file is shared by all request children of the
// instance. Every read and write of it is made under the tidFile semaphore,
// which is released on every path; a change is one read-modify-write under
// one hold, and the servlet's own operation never runs under it.
//
// A request served while the daemon settles after "Terminate" may only
// end what this instance has begun: a "BeginTransaction", and a method call
// of a transaction that the open-transaction file does not hold, are
// refused with "servlet is terminating" in the failure text.
//
// Ownership: `connection` is the child's copy of the accepted connection;
// the caller closes it. `servlet` is the child's copy made at the fork.
// Failures inside processMsg become the reply sysResultStatus "-1" with
// sysResultString "ERR: ServletRunnerProc::processMsg() - <text>".
#pragma once

#include <map>
#include <string>
#include <vector>

#include "BaseServlet.h"
#include "SocketObj.h"

class ServletRunnerProc {
public:
    ServletRunnerProc(SocketObj connection, BaseServlet& servlet);

    // Serves the request and replies unless sysReply is "False"; returns 0.
    int run(std::map<std::string, std::string> request);

    void processMsg(std::map<std::string, std::string>& request);
    void executeMethod(std::map<std::string, std::string>& request);
    void servletSpec(std::map<std::string, std::string>& request);
    void getConfigValues(std::map<std::string, std::string>& request);
    void replyToPing(std::map<std::string, std::string>& request);
    void getServletRunStatus(std::map<std::string, std::string>& request);

    // Reads the whole open-transaction file under one hold of the
    // semaphore. A missing file is an empty list.
    void loadTid(std::vector<std::string>& ids);
    // The same for any instance, in any process of the program (the daemon
    // included); throws the file store's message when it cannot be read.
    static std::vector<std::string> lockedOpenIds(const std::string& instance);
    // The ids that `instance`'s open-transaction file holds (none when it
    // is missing). REQUIRES: the tidFile semaphore is held.
    static std::vector<std::string> openIds(const std::string& instance);

    SocketObj connection;
    BaseServlet& servlet;
    // The daemon serves this request after "Terminate" (see above).
    bool terminating = false;

private:
    enum class TidChange { add, remove };
    void readTidFile(std::vector<std::string>& ids);
    void writeTidFile(const std::vector<std::string>& ids);
    // Re-reads the file, applies the change and writes it back, all under
    // one hold of the semaphore.
    void changeTid(const std::string& id, TidChange change);
    void transactionMethod(std::map<std::string, std::string>& request, const std::string& method);
    // After the id has left the file: the servlet's trace of its commit
    // goes; a failure is logged (the end itself is done).
    void forgetCommit(const std::string& id);
    // Throws unless `method` continues a transaction that is open here.
    void refuseAllButOpenTransactions(const std::map<std::string, std::string>& request, const std::string& method);
};
