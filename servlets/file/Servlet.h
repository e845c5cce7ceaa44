// The file connector servlet (a connector, kind 1): connects transactions
// to the files of one directory ("Directory name").
//
// Source mode ("S"): a poller child (FileObj::Poller) sends the engine one
// request of "Execute model" per regular file of the directory; begin
// records the file under the transaction's bracket id and commit removes
// that file. Target mode ("T"): transactions write files through "Set";
// roll-back removes the files this transaction created and puts back the
// earlier content of the names it replaced, nothing else (TargetFiles).
// The object "File" ("Get", "Set", "Stop poller") works in both modes.
//
// init checks the configuration and (re)starts the poller. Stopping the
// poller never waits without bound: the daemon's accept loop is what
// serves the poller's transaction, so waiting on it for ever would freeze
// both. A "Set Param" or "Set Run State" that runs init while a poller
// runs is held (holdsCommand): the poller is told to stop and the daemon
// serves its transaction in flight, for at most ten seconds; then the
// command is served, and when the poller still runs it is refused with
// "Poller already running". On "Terminate" the daemon does not wait inside finish: it goes
// on serving (settling) until the poller has ended or ten seconds have
// passed, so the poller's transaction in flight is committed or rolled
// back before the listener closes; no new transaction begins meanwhile.
// Beside it the framework's own settle serves the ends of every
// transaction open in the instance (TransactionSettle). The
// poller is supervised by a PollerWatch that the daemon inherits from the
// launcher: the daemon holds the poller's pidfd and the link whose end
// tells the poller that the daemon is gone.
//
// A source whose directory is missing (or not a directory) at start waits
// for it (DirectoryWait), logging so once in its own log; when it is
// there the daemon runs init again, which starts the poller. Meanwhile a
// change that keeps that directory is taken and waits along. A running
// source whose poller ended because it could not list its directory waits
// for it the same way.
//
// A change that init refuses leaves the source as it was: a source stores
// nothing of it (refusedParamStays), and the poller its held command
// stopped starts again on the configuration kept. A command refused with
// "Poller already running" leaves the old poller to finish its
// transaction; the next one starts once it has ended. Whenever a running
// source has no poller, other than after a halt or "Terminate", its own
// log says so once.
//
// Owns the one FileObj (kept until the daemon ends: request children
// served after "Terminate" still call it). A request child works on its
// own copy of the servlet and shares only the poller flag and the
// open-transaction files with the daemon.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "BaseServlet.h"
#include "DirectoryWait.h"
#include "PollerWatch.h"

class FileObj;

class Servlet : public BaseServlet {
public:
    explicit Servlet(char** argv);
    ~Servlet();

    void init(std::map<std::string, std::string>& request) override;
    void service(std::map<std::string, std::string>& request) override;
    void finish(std::map<std::string, std::string>& request) override;
    void beginTransaction(std::map<std::string, std::string>& request) override;
    void commitTransaction(std::map<std::string, std::string>& request) override;
    void rollBackTransaction(std::map<std::string, std::string>& request) override;
    // A source's commit was made once a file its begin recorded is gone; a
    // target's once its first records hold the mark (TargetFiles).
    bool commitMade(const std::string& id) override;
    void forgetCommit(const std::string& id) override;
    // The daemon watches its poller (PollerWatch::watch): one that ends
    // without being asked is logged and started again after one polling
    // interval. The first call, before any request, settles what the last
    // run left of the transactions that are no longer open, as the mode
    // says: a source's records go, a target's are settled
    // (TargetFiles::resolveLeftovers).
    int idleMs() const override;
    void idle() override;
    // After "Terminate": true while the poller, told to stop, still runs
    // (it may wait for a transaction this daemon must serve), for at most
    // ten seconds.
    bool settling() override;
    bool holdsCommand(const std::map<std::string, std::string>& request) override;
    // A source refuses a change whole: a value its init turned down is not
    // stored to take effect at the next start.
    bool refusedParamStays() const override { return !sourceMode(); }
    // A request child holds no copy of the poller's link: a daemon killed
    // while requests are served still ends its poller at once.
    void forkedForRequest() override;

    // The current value of a parameter ("" when it was never set).
    std::string param(const std::string& name) const;
    // The first letter of the mode, in either case, is "S".
    bool sourceMode() const;

private:
    // The file poller's own part of its supervision. The poller clears its
    // flag (pollerState) whenever it ends by choice: a halt, a stop, a
    // failure it logged; an end with the flag still set came from outside.
    // An end by choice is noted for the servlet, which tells a halt from a
    // failure (pollerEnded). A poller that outlasts a stop is left to
    // finish the transaction it has in flight: the stop is reported, never
    // forced.
    class PollerPolicy : public PollerWatch::Policy {
    public:
        explicit PollerPolicy(Servlet& servlet) : servlet_(servlet) {}
        std::string unaskedEnd(pid_t pid, int status, int seconds) const override;
        bool restart() override;
        bool endedByChoice() const override;
        bool killsLateChild() const override { return false; }

    private:
        Servlet& servlet_;
    };

    // False when init is to wait for the directory (source mode, missing
    // at start, or still missing while waited for).
    bool checkDirectory(bool atStart);
    // Whether serving `request` runs init.
    bool runsInit(const std::map<std::string, std::string>& request) const;
    // Begins the wait for the configured directory; a new wait gets one
    // line in the daemon's log, begun with `cause`.
    void waitForDirectory(const std::string& cause);
    // Between requests: looks for the awaited directory, and runs init
    // once it is there.
    void awaitDirectory();
    // Between requests: the watched poller ended by choice. Unless the
    // source was halted or is terminating, that was a failure: a source
    // whose directory is gone waits for it, and any other takes its
    // configuration up again after the schedule's first pause (a directory
    // that was away for a moment is so taken up too).
    void pollerEnded();
    // Between requests: after a refusal, starts the poller on the
    // configuration in force once the old one has ended.
    void resumePoller();
    // A line for the daemon's own log. init at start runs in the launcher,
    // whose standard error is not that log: its lines wait for the
    // daemon's first turn.
    void note(const std::string& line);
    void checkMode();
    void checkModel();
    int pollingInterval() const;
    void startPoller(int seconds);
    // Stops a running poller: SIGTERM, then a bounded wait for its end.
    void stopPoller();
    void resolveLeftovers();
    bool sourceConsumed(const std::string& id);

    PollerPolicy pollerPolicy_{*this};
    PollerWatch watch_{pollerPolicy_};
    // The polling interval of the poller started last; its restart keeps it.
    int pollerSeconds_ = 1;
    bool leftoversResolved_ = false;
    // The first init (at start, in the launcher) has run.
    bool started_ = false;
    DirectoryWait directoryWait_;
    // The daemon's accept loop has had its first turn.
    bool turned_ = false;
    // Lines of the launcher's init for the daemon's log (note).
    std::string startLines_;
    // The watched poller ended by choice (PollerPolicy::endedByChoice).
    bool pollerGaveUp_ = false;
    // A held command's stop began and has not yet been reported.
    bool holding_ = false;
    // A held command stopped the poller; the init it runs comes next.
    bool stoppedForCommand_ = false;
    // A refusal left the source without its poller: the next one starts
    // once no poller runs (resumePoller).
    bool resumeKept_ = false;
    // The poller whose stop for a held command ran out of its bound: init
    // refuses at once while it still runs instead of waiting again.
    pid_t ranOutPid_ = 0;
};
