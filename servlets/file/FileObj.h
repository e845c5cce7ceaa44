// The object "File" of the file connector: "Get" reads a file of the
// configured directory into the request ("Data", "Data Size"), "Set"
// writes "Data" into one. Both work in either mode and name files only
// through DirectoryFile. A failure throws std::runtime_error with its
// message and never leaves a partial "Data" behind.
//
// The same class carries the directory poller (Poller), run in the poller
// child: it lists the directory in cycles and sends the engine one
// transaction request per regular file in descending name order, waiting for each
// transaction to end before the next, and writes its own log file. It holds
// the directory's PollerLock, so no two pollers ever work on one
// directory, and ends once the daemon it serves is gone. While the engine
// refuses its files outright (model suspended, engine halted) it backs off
// (PollPause); a file whose transaction failed waits before it is offered
// again (FailingFiles); a file too large for a message is skipped
// (OversizedFiles).
//
// Reads the servlet's current parameters through the reference it keeps;
// holds nothing else, so a request child's copy is as good as the daemon's.
#pragma once

#include <map>
#include <string>

#include "ChildProcess.h"
#include "FailingFiles.h"
#include "OversizedFiles.h"
#include "ServletObj.h"

class Servlet;

class FileObj : public ServletObj {
public:
    explicit FileObj(Servlet& servlet);

    int run(std::map<std::string, std::string>& request) override;
    int Set(std::map<std::string, std::string>& request) override;
    int Get(std::map<std::string, std::string>& request) override;

    // The poller loop; returns when the poller is to end: told to stop,
    // its flag cleared, or `daemon` gone. Throws when the directory cannot
    // be listed or locked or the engine's host cannot be resolved.
    int Poller(std::string model, std::string directory, int seconds, const ChildProcess::ParentLink& daemon);

private:
    bool keepPolling() const;
    int finishPolling() const;
    void waitForOwnDaemon() const;
    // What became of one file's request.
    enum class Answer {
        Done,       // the transaction ran (the engine's answer was no failure)
        Failed,     // the engine answered with a failure
        Refused,    // refused for a reason no other file of the cycle changes
        Unreached,  // no connection to the engine
    };

    // One cycle; true when the engine refused a file for a reason that no
    // other file of this cycle can change.
    bool pollOnce(const std::string& model, const std::string& directory, FailingFiles& failing);
    Answer sendFile(const std::string& model, const std::string& name) const;

    OversizedFiles oversized;
    Servlet& servlet;
};

// The poller's SIGTERM handler.
void poller_sighndlr(int);
