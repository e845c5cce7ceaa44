/*
 * Serves one request inside a forked request child. run logs the request, dispatches it through
 * processMsg, turns any std::exception into a status "-1" answer, and replies on the same map
 * unless sysReply is "False". Method calls go to the servlet's bound objects. The three
 * transaction methods keep the instance's open-transaction file in step with the servlet's begin,
 * commit and roll-back. Every read or rewrite of that file happens while the tidFile semaphore is
 * held through SemaphoreHold, so concurrent children each see a whole list. Information requests
 * add their keys to the map that is sent back.
 */
#include "ServletRunnerProc.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>

#include "CommitMade.h"
#include "FrameworkGlobals.h"
#include "InstanceFiles.h"
#include "PersistStream.h"
#include "Register.h"
#include "inttostr.h"
#include "TimeText.h"
#include "RequestKeys.h"

namespace {

const std::string dashes48(48, '-');

// Holds a semaphore for one scope: released on every path, exceptions
// included, because a semaphore left taken blocks every later request.
class SemaphoreHold {
public:
    // Takes the semaphore when built and gives it back when destroyed; tidFile is made with a
    // count of one, so one holder at a time.
    explicit SemaphoreHold(QSemaphore& s) : sem(s) { --sem; }
    ~SemaphoreHold() { ++sem; }
    // Copying is forbidden so each take is matched by exactly one give.
    SemaphoreHold(const SemaphoreHold&) = delete;
    SemaphoreHold& operator=(const SemaphoreHold&) = delete;

private:
    QSemaphore& sem;
};

}  // namespace

// The child sets its own dispositions: an alarm that servlet code sets ends it, while a hangup or
// a background terminal write does not.
ServletRunnerProc::ServletRunnerProc(SocketObj conn, BaseServlet& s) : connection(conn), servlet(s) {
    std::fprintf(stderr, "Starting ServletRunnerProc Instance \n");
    signal(SIGALRM, SIG_DFL);
    signal(SIGHUP, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    std::fprintf(stderr, "ServletRunnerProc  started: %s", ctimeNow().c_str());
}

int ServletRunnerProc::run(std::map<std::string, std::string> request) {
    std::fprintf(stderr,
                 "%s\nServletRunnerProc::run() - Received request\n%s-> DATA RECEIVED FOR REQUEST TRANSACTION:\n",
                 dashes48.c_str(), ctimeNow().c_str());
    Register::printMap(request);
    // Read before processing, so servlet code that rewrites sysReply cannot change it; a missing
    // key counts as a reply wanted.
    bool replyWanted = RequestKeys::valueOr(request, "sysReply", "") != "False";

    // Example: a request lacking sysClientId is answered with status "-1" and "ERR:
    // ServletRunnerProc::processMsg() - Missing sysClientId in input data".
    try {
        processMsg(request);
    } catch (const std::exception& e) {
        std::string text = std::string("ERR: ServletRunnerProc::processMsg() - ") + e.what();
        std::fprintf(stderr, "%s\n", text.c_str());
        request["sysResultString"] = text;
        request["sysResultStatus"] = "-1";
    }

    std::fprintf(stderr, "%s", ctimeNow().c_str());
    // The daemon has already answered such a request with status "0" and closed its side.
    if (!replyWanted) {
        std::fprintf(stderr, "Done... no reply requested\n");
        return 0;
    }
    std::fprintf(stderr, "%s\nReplying\n-> OUTPUT DATA RETURNED TO CALLER:  \n", dashes48.c_str());
    Register::printMap(request);
    connection << request;
    // A failed send is only logged; the child still ends normally.
    if (!connection.connected) std::fprintf(stderr, "ERR: ServletRunnerProc::run() - reply could not be sent\n");
    return 0;
}

void ServletRunnerProc::processMsg(std::map<std::string, std::string>& request) {
    std::fprintf(stderr, "In processMsg\n");
    // A map holding only sysClientId is refused here.
    if (request.size() < 2) throw std::runtime_error("insufficient parameters");
    if (request.count("sysClientId") == 0) throw std::runtime_error("Missing sysClientId in input data");

    // Method calls run only while connectorState is 0; otherwise the request falls to the
    // sysRequest dispatch below, which throws "unrecognised request".
    if (request.count("sysMethod") != 0 && servlet.connectorState == 0) {
        executeMethod(request);
        return;
    }
    // operator[] inserts an empty sysRequest when it is missing, so the error then reads
    // "unrecognised request ><".
    const std::string& command = request["sysRequest"];
    if (command == "Get Servlet Spec")
        servletSpec(request);
    else if (command == "Get Config Values")
        getConfigValues(request);
    else if (command == "Ping")
        replyToPing(request);
    else if (command == "Get Servlet Run Status")
        getServletRunStatus(request);
    else
        throw std::runtime_error("unrecognised request >" + command + "< or missing input parameters");
}

void ServletRunnerProc::executeMethod(std::map<std::string, std::string>& request) {
    const std::string method = request["sysMethod"];
    // While terminating, the refusal check runs before any dispatch, transaction methods included.
    if (terminating) refuseAllButOpenTransactions(request, method);
    // Transaction methods need no sysObject.
    if (method == "BeginTransaction" || method == "CommitTransaction" || method == "RollBackTransaction") {
        transactionMethod(request, method);
        return;
    }
    if (request.count("sysObject") == 0) throw std::runtime_error("Missing sysObject in input data");
    const std::string object = request["sysObject"];
    auto obj = servlet.objs.find(object);
    if (obj == servlet.objs.end()) throw std::runtime_error("unknown object requested: " + object);
    auto bound = obj->second.methods.find(method);
    // A method name that is bound to nullptr counts as unknown.
    if (bound == obj->second.methods.end() || bound->second == nullptr)
        throw std::runtime_error("unknown method requested: " + method);

    std::fprintf(stderr, "Calling: %s.%s.%s\n", servlet.assignedName.c_str(), object.c_str(), method.c_str());
    // The log shows which call was in flight should the servlet's code
    // end the process.
    std::fflush(stderr);
    // The method writes its results into request, which run then sends back.
    bound->second->run(request);
}

void ServletRunnerProc::transactionMethod(std::map<std::string, std::string>& request, const std::string& method) {
    if (request.count("sysTransaction") == 0) throw std::runtime_error("Missing sysTransaction in input data");
    const std::string id = request["sysTransaction"];
    // Reloaded under the semaphore each time, because other children change the file.
    loadTid(servlet.openTransactions);
    bool open = std::find(servlet.openTransactions.begin(), servlet.openTransactions.end(), id) !=
                servlet.openTransactions.end();
    std::fflush(stderr);  // as in executeMethod: servlet code runs next

    if (method == "BeginTransaction") {
        if (open)
            throw std::runtime_error("Transaction with this same id " + id +
                                     " already in progress cannot begin again!");
        // The id is recorded only after the servlet's begin returns; a throwing begin leaves the
        // file as it was.
        servlet.beginTransaction(request);
        changeTid(id, TidChange::add);
    } else if (method == "CommitTransaction") {
        // A commit of an id that is no longer open still succeeds when the servlet holds its
        // commit trace, so a repeated commit is answered as done.
        if (open) {
            servlet.commitTransaction(request);
            changeTid(id, TidChange::remove);
        } else if (!servlet.commitMade(id)) {
            throw std::runtime_error("Transaction with id " + id + " does not exist, cannot commit!");
        }
        // Also a commit sent again after one that ended here but died
        // before its answer: that one left only its trace to forget.
        forgetCommit(id);
    } else {
        if (!open && !servlet.commitMade(id))
            throw std::runtime_error("Transaction with id " + id + " does not exist, cannot roll back!");
        // The transaction ended by its commit: the trace is dropped and CommitMade tells the
        // caller it was committed.
        if (!open) {
            forgetCommit(id);
            throw CommitMade(id);
        }
        try {
            servlet.rollBackTransaction(request);
        } catch (const CommitMade&) {
            // The transaction has ended, by its commit: its id goes as after any end.
            changeTid(id, TidChange::remove);
            forgetCommit(id);
            throw;
        }
        // Reached only when the roll-back returns; any other exception leaves the id open in the
        // file.
        changeTid(id, TidChange::remove);
    }
}

// A failure to forget is only logged, so the commit's answer stays a success.
void ServletRunnerProc::forgetCommit(const std::string& id) {
    try {
        servlet.forgetCommit(id);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERR: ServletRunnerProc - the trace of the commit of %s stays: %s\n", id.c_str(),
                     e.what());
    }
}

// Once its listener closes, the daemon can no longer end a transaction:
// one begun now would lose its commit or roll-back.
void ServletRunnerProc::refuseAllButOpenTransactions(const std::map<std::string, std::string>& request,
                                                     const std::string& method) {
    if (method == "BeginTransaction") throw std::runtime_error("servlet is terminating, no transaction can begin");
    // A call without sysTransaction is looked up as the empty id.
    const std::string id = RequestKeys::valueOr(request, "sysTransaction", "");
    loadTid(servlet.openTransactions);
    if (std::find(servlet.openTransactions.begin(), servlet.openTransactions.end(), id) ==
        servlet.openTransactions.end())
        throw std::runtime_error("servlet is terminating, it serves only the transactions open in it");
}

void ServletRunnerProc::servletSpec(std::map<std::string, std::string>& request) {
    if (request.count("sysServletName") == 0)
        throw std::runtime_error("ERR: servletSpec() - Missing sysServletName parameter in input");
    // Example: host "h1" and sysServletName "s" give "h1:s."; object "o" with field "f" then
    // yields "Field0" = "h1:s.o.f".
    const std::string prefix = servlet.servletHostName + ":" + request["sysServletName"] + ".";

    // The Field and Method counters run across all objects rather than restarting for each one.
    int field = 0;
    int method = 0;
    for (const auto& [objectName, info] : servlet.objs) {
        for (const auto& f : info.fields) request["Field" + int_to_str(field++)] = prefix + objectName + "." + f.first;
        for (const auto& m : info.methods)
            request["Method" + int_to_str(method++)] = prefix + objectName + "." + m.first;
    }

    int k = 0;
    // Parameters are numbered in the map's order; the options of parameter 0 go to
    // "sysParam0Opt0", "sysParam0Opt1" and so on.
    for (const auto& [name, param] : servlet.configParams) {
        const std::string index = int_to_str(k++);
        request["sysConfigParamName" + index] = name;
        for (size_t n = 0; n < param.options.size(); ++n)
            request["sysParam" + index + "Opt" + int_to_str(static_cast<int>(n))] = param.options[n];
        request["sysParamSize" + index] = int_to_str(param.size);
        request["sysParamAllow" + index] = param.allow;
        request["sysParamDisplay" + index] = param.display ? "True" : "False";
    }
}

void ServletRunnerProc::getConfigValues(std::map<std::string, std::string>& request) {
    int k = 0;
    for (const auto& [name, param] : servlet.configParams) {
        const std::string index = int_to_str(k++);
        request["sysConfigParamName" + index] = name;
        // A parameter with display off is a secret: it is never sent back.
        request["sysConfigParamValue" + index] = param.display ? param.value : "";
    }
    // The daemon counts before forking, so this number includes the current request.
    request["Requests Received"] = int_to_str(servlet.requestsReceived);
    getServletRunStatus(request);
}

void ServletRunnerProc::replyToPing(std::map<std::string, std::string>& request) {
    request["sysPing"] = "Live";
    request["sysRepyingInstance"] = servlet.servletTypeName;
    request["sysRepyingHost"] = servlet.servletHostName;
}

void ServletRunnerProc::getServletRunStatus(std::map<std::string, std::string>& request) {
    // Any state other than 0 is reported as halted.
    request["sysRunStatus"] = servlet.connectorState == 0 ? "Running" : " Halted";
}

void ServletRunnerProc::loadTid(std::vector<std::string>& ids) { ids = lockedOpenIds(servlet.assignedName); }

std::vector<std::string> ServletRunnerProc::lockedOpenIds(const std::string& instance) {
    SemaphoreHold hold(tidFile);
    return openIds(instance);
}

// The read, the change and the write happen under one hold, so no other child's change is lost
// between them.
void ServletRunnerProc::changeTid(const std::string& id, TidChange change) {
    SemaphoreHold hold(tidFile);
    std::vector<std::string>& ids = servlet.openTransactions;
    readTidFile(ids);
    auto found = std::find(ids.begin(), ids.end(), id);
    if (change == TidChange::add) {
        // Two children that began one id at once record it once.
        if (found == ids.end()) ids.push_back(id);
    } else if (found != ids.end()) {
        // Removing an absent id is not an error; the file is rewritten all the same.
        ids.erase(found);
    }
    writeTidFile(ids);
}

std::vector<std::string> ServletRunnerProc::openIds(const std::string& instance) {
    std::vector<std::string> ids;
    const std::string path = InstanceFiles::openTransactionFile(instance);
    struct stat st;
    // Only a missing file counts as an empty list; any other stat failure goes on to open the
    // stream.
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT) return ids;
    PersistStream store(path, std::ios::in);
    store >> ids;
    return ids;
}

// REQUIRES: the tidFile semaphore is held.
void ServletRunnerProc::readTidFile(std::vector<std::string>& ids) { ids = openIds(servlet.assignedName); }

// REQUIRES: the tidFile semaphore is held.
void ServletRunnerProc::writeTidFile(const std::vector<std::string>& ids) {
    // The whole list is rewritten, and it is closed before the caller's hold ends, so the next
    // holder reads it complete.
    PersistStream store(InstanceFiles::openTransactionFile(servlet.assignedName), std::ios::out);
    store << ids;
    store.close();
}
