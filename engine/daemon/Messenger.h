// The engine daemon's dispatcher: accepts one connection at a time on the
// engine port, reads one message and either serves it in the daemon (a
// synchronous command, after which the same connection may carry more) or
// hands it to a request child forked for it.
//
// Reply rules: a synchronous command is always answered (a `sysAsync` one
// at once with "0", before it runs, and the connection closed); a forked
// request is answered only when its `sysReply` is "True": with `sysAsync`
// by the daemon at once, otherwise by the child from the final map.
//
// Ownership: the Messenger owns the listening descriptor (opened by the
// constructor, published in engineListenSock, never closed by the daemon)
// and each accepted connection until it is closed after the fork or at the
// end of a synchronous exchange. `info` is the daemon's live state; the
// command set and the dispatcher share one current transaction table.
//
// Stop: once EngineStop is asked (SIGINT, SIGTERM), run() accepts no
// further connection and returns, after the reply in hand has gone out or
// been cut; `children` then tells when the request children forked so far
// have ended.
//
// Across fork: a request child closes its copy of the listener, serves the
// request on copies of the state and tables, answers and ends with _exit(0);
// it never returns into run(). It keeps its copies of `children`'s
// descriptors unused: holding them is what marks it as running.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "model/EngineInfo.h"
#include "SocketObj.h"
#include "daemon/RequestChildren.h"
#include "daemon/SyncServiceCmds.h"
#include "daemon/TransIdReserve.h"
#include "model/TransSpec.h"

class Messenger {
public:
    // Opens the listener on info.enginePort (throws the socket's
    // std::runtime_error when it cannot) and sets the dispatcher's signals:
    // SIGCHLD and SIGHUP and SIGTTOU ignored, SIGALRM default.
    Messenger(EngineInfo& info, TransSpec* spec);
    ~Messenger() = default;
    Messenger(const Messenger&) = delete;
    Messenger& operator=(const Messenger&) = delete;

    // Serves connections until a stop is asked (EngineStop), then returns;
    // an accept error that is not transient ends it by an exception.
    void run();

    // Serves a synchronous exchange on serviceSock with syncRequest until
    // the peer closes (or at once, for sysAsync). The code is not used.
    int serviceMsgProc(SyncServiceCmds::SyncServiceCmdTyp code);

    // True when m holds key; otherwise sets the "-1" result naming the key.
    static bool checkParam(std::map<std::string, std::string>& m, const std::string& key);

    SyncServiceCmds cmds;
    EngineInfo& info;
    SocketObj listener;
    SocketObj serviceSock;
    std::map<std::string, std::string> request;
    std::map<std::string, std::string> syncRequest;
    // Told of every request child before its fork; none in tests that
    // need no ids unique across runs.
    std::unique_ptr<TransIdReserve> ids;
    // Every request child forked from here on.
    RequestChildren children;

private:
    SyncServiceCmds::SyncServiceCmdTyp classify() const;
    void countModelRun();
    void forkRequest();
    [[noreturn]] void serveInChild();
    // REQUIRES: in a request child. Moves the engine state and the models
    // into the interpreter: the child's copies are not used after it.
    void runInterpreter();
    void closeConnection();
    // Closes the synchronous exchange's connection.
    void closeExchange();
    // Reads and serves one accepted connection; returns the text that the
    // next log line begins with.
    std::string serveConnection();
    // Closes the current connection whichever object holds it.
    void dropConnection();
    // Sends a reply of the daemon's own, bounded by a stop like every send
    // of the daemon; one that the stop cut (it had not all left
    // SocketObj::kStopSendSecs after the send found the stop asked) is
    // logged.
    void reply(SocketObj& connection, const std::map<std::string, std::string>& m);
};
