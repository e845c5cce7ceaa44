#include "daemon/Messenger.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iostream>
#include <new>
#include <sched.h>
#include <stdexcept>
#include <unistd.h>

#include "daemon/EngineStop.h"
#include "model/EngineGlobals.h"
#include "model/EngineLog.h"
#include "interpreter/ProcessMsg.h"
#include "RequestKeys.h"
#include "printMap.h"
#include "TimeText.h"

namespace {

const std::string kRule45(45, '-');
const std::string kRule48(48, '-');

using RequestKeys::equals;
using RequestKeys::has;

}  // namespace

Messenger::Messenger(EngineInfo& engineInfo, TransSpec* spec)
    : cmds(engineInfo, spec), info(engineInfo), listener(engineInfo.enginePort) {
    engineListenSock = listener.listenSock;
    listener.stopFlag = EngineStop::flag();
    EngineStop::watchListener(listener.listenSock);
    signal(SIGCHLD, SIG_IGN);
    signal(SIGALRM, SIG_DFL);
    signal(SIGHUP, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    engineLog("Messenger started " + ctimeNow());
}

void Messenger::run() {
    engineLog("Listening on socket: " + std::to_string(info.enginePort) + "\n");
    runStatus = true;
    std::string closing;  // written with the next line: one write fewer per request
    while (!EngineStop::requested()) {
        engineLog(closing + kRule45 + "\nMessenger-> waiting for clients to connect....\n");
        closing.clear();
        listener.getConnection("Messenger::run()");
        if (!listener.connected) continue;  // the stop came while it waited
        // A stop from here on stops the read of the request and bounds the
        // daemon's own reply on this connection.
        EngineStop::watchExchange(listener.sock);
        try {
            closing = serveConnection();
        } catch (const std::bad_alloc&) {
            // One request too large for memory ends that connection only.
            engineLog("ERR: Messenger::run() - out of memory serving a request, connection closed\n");
            dropConnection();
        }
        request.clear();
        syncRequest.clear();
    }
}

std::string Messenger::serveConnection() {
    listener >> request;
    engineLog(kRule48 + "\nMESSENGER-> RECEIVED THIS DATA\n");
    printMapEntries(request);

    SyncServiceCmds::SyncServiceCmdTyp code = classify();
    if (code != SyncServiceCmds::notSynchronous) {
        syncRequest = request;
        serviceSock = listener;
        // serviceSock owns the connection from here and closes it.
        listener.release();
        // A stop ends the exchange instead of waiting for the peer's next command.
        EngineStop::watchExchange(serviceSock.sock);
        serviceMsgProc(code);
        return "";
    }
    countModelRun();
    if (request.empty() || !listener.connected) {
        // Nothing a child could serve: no fork for it.
        closeConnection();
    } else {
        forkRequest();
    }
    return "Closing socket.\n";
}

void Messenger::dropConnection() {
    // At most one of the two owns the connection; the other holds none.
    closeExchange();
    closeConnection();
}

SyncServiceCmds::SyncServiceCmdTyp Messenger::classify() const {
    if (!has(request, "sysRequest")) return SyncServiceCmds::notSynchronous;
    return cmds.getCmdCode(request);
}

void Messenger::countModelRun() {
    auto name = request.find("sysTransName");
    if (name == request.end()) return;
    auto model = cmds.spec->transactions.find(name->second);
    if (model != cmds.spec->transactions.end()) ++model->second.timesRun;
}

void Messenger::forkRequest() {
    if (ids) ids->beforeFork();
    // The child may send its reply on this connection, and a cut of the
    // daemon's sends would stay on the socket they share. A child forked
    // once the stop was asked holds the raised flag and bounds its reply
    // itself.
    EngineStop::watchExchange(-1);
    pid_t pid = fork();
    if (pid < 0) {
        // Out of processes for the moment: this request is refused, the
        // daemon goes on once running children had a moment to end.
        const int err = errno;
        engineLog("Messenger::run() ->fork() failed can't service transaction\n");
        if (equals(request, "sysReply", "True")) {
            request["sysResultStatus"] = "-1";
            request["sysResultString"] = std::string("Messenger::run() - fork() failed: ") + strerror(err);
            reply(listener, request);
        }
        closeConnection();
        usleep(100 * 1000);
        return;
    }
    if (pid == 0) serveInChild();

    if (equals(request, "sysReply", "True") && has(request, "sysAsync")) {
        request["sysResultStatus"] = "0";
        reply(listener, request);
    }
    closeConnection();
    // The child usually starts on this processor, behind the daemon: let it
    // run first, as its client waits for it, not for the next accept.
    sched_yield();
}

void Messenger::serveInChild() {
    becomeEngineChild();
    listener.listenSock = -1;  // closed by becomeEngineChild
    if (info.engineState == 1) request["sysEngineState"] = "Halted";
    runInterpreter();
    engineLog(kRule48 + "\nMESSENGER-> RETUNING THIS DATA\n");
    printMapEntries(request);
    engineLog(kRule48 + "\n");
    if (equals(request, "sysReply", "True") && !has(request, "sysAsync")) listener << request;
    closeConnection();
    _exit(0);
}

void Messenger::runInterpreter() {
    try {
        // This child ends after the request: it hands its copies of the
        // engine's state over instead of copying them once more.
        ProcessMsg interpreter(std::move(info), std::move(cmds.spec->transactions), std::move(cmds.spec->bizProcs),
                               request);
        interpreter.run();
    } catch (const std::exception& e) {
        engineLog(std::string("ERR: ProcessMsg::run() - ") + e.what() + "\n");
        request["sysResultStatus"] = "-1";
        request["sysResultString"] = e.what();
    } catch (...) {
        request["sysResultStatus"] = "-1";
        engineLog("SOMETHING WHENT BADLY WRONG@!\n");
    }
}

void Messenger::closeConnection() {
    EngineStop::watchExchange(-1);
    listener.closeSock();
}

// The stop's handler must never shut down a descriptor that a later open
// has taken over: the watch ends first.
void Messenger::closeExchange() {
    EngineStop::watchExchange(-1);
    serviceSock.closeSock();
}

int Messenger::serviceMsgProc(SyncServiceCmds::SyncServiceCmdTyp) {
    engineLog("Messenger::serviceMsgProc()\n" + kRule48 + "\nMESSENGER-> DATA RECEIVED FOR SYNC REQUEST:\n");
    printMapEntries(syncRequest);
    if (!serviceSock.connected) {
        engineLog("*** Socket closed by other side before service completion ***\n");
        closeExchange();
        return 0;
    }
    // Several replies may follow each other on this connection: the
    // listener accepted it without Nagle's delay.
    const bool async = has(syncRequest, "sysAsync");
    while (serviceSock.connected) {
        if (checkParam(syncRequest, "sysRequest") && checkParam(syncRequest, "sysClientId")) {
            if (async) {
                syncRequest["sysResultStatus"] = "0";
                reply(serviceSock, syncRequest);
                closeExchange();
            }
            try {
                cmds.execute(syncRequest);
            } catch (const std::exception& e) {
                engineLog(std::string("ERR: Messenger::serviceMsgProc() - ") + e.what() + "\n");
                syncRequest["sysResultStatus"] = "-1";
                syncRequest["sysResultString"] = std::string("ERR: Messenger::serviceMsgProc() - ") + e.what();
            }
            if (async) break;
            if (!has(syncRequest, "sysResultStatus")) {
                syncRequest["sysResultStatus"] = "0";
                syncRequest["sysResultString"] = "OK";
            }
        }
        engineLog(kRule48 + "\nMESSENGER-> DATA RETURNED TO REQUESTER:       \n");
        printMapEntries(syncRequest);
        reply(serviceSock, syncRequest);
        if (!serviceSock.connected) break;

        // The next request merges over this reply, but the reply's result
        // must not pass for the result of the next command.
        syncRequest.erase("sysResultStatus");
        syncRequest.erase("sysResultString");
        if (EngineStop::requested()) break;
        serviceSock >> syncRequest;
        if (!serviceSock.connected) break;
        engineLog(kRule48 + "\nMESSENGER-> 2ND INPUT DATA TO SERVICE MSG:\n");
        printMapEntries(syncRequest);
    }
    closeExchange();
    return 0;
}

void Messenger::reply(SocketObj& connection, const std::map<std::string, std::string>& m) {
    // Also after a fork: a request child whose client gets the daemon's
    // reply sends nothing on the connection.
    EngineStop::watchExchange(connection.sock);
    connection << m;
    if (!connection.sendCut) return;
    const std::string what = RequestKeys::valueOr(m, "sysRequest", RequestKeys::valueOr(m, "sysTransName", ""));
    engineLog("Stopping: cut the reply to \"" + what + "\" for client " + RequestKeys::valueOr(m, "sysClientId", "") +
              " after " + std::to_string(SocketObj::kStopSendSecs) +
              " seconds: " + std::to_string(connection.bytesSent) + " bytes of it sent\n");
}

bool Messenger::checkParam(std::map<std::string, std::string>& m, const std::string& key) {
    if (m.find(key) != m.end()) return true;
    m["sysResultStatus"] = "-1";
    m["sysResultString"] = "ERR: missing >" + key + "< in input parameters";
    return false;
}
