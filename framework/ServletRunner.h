// The process frame of a servlet program.
//
// The constructor runs in the launcher: it checks the environment,
// registers with the engine (Register), calls the servlet's init and forks.
// The launcher writes "<instance>.pid" in the working directory and exits
// with status 0 inside the constructor; the constructor returns only in the
// daemon, whose standard error then goes to "<instance>.log" in D_EROR_LOGS
// (appended, never created; "/dev/null" when it cannot be opened).
//
// run() is the daemon's accept loop on the assigned port. "Set Param",
// "Set Run State", "Terminate" and "Pinger Update" are served in the daemon
// itself, one at a time; every other request gets one forked request child
// (ServletRunnerProc), which resets SIGINT and SIGTERM to their defaults,
// closes the listening descriptor, replies and ends with _exit(0) on every
// path. SIGCHLD is ignored, so children are never waited for. Every request
// is answered; a connection whose request child or daemon dies before the
// answer is reset (SocketObj::resetUnanswered), so its client never takes
// the death for an empty answer.
//
// IPC: the program's two semaphore sets (tidFile and pollerState's) are
// removed exactly once by the process that owns them (the launcher until
// the fork, the daemon afterwards) whichever way it ends: a start-up
// failure, "Terminate", SIGTERM or SIGINT, or a failure of the loop. Use
// servletMain() as the program's main so that every path is covered.
//
// REQUIRES: one ServletRunner per program; the servlet outlives it.
#pragma once

#include <cstdio>
#include <exception>
#include <map>
#include <string>

#include "AcceptLoop.h"
#include "BaseServlet.h"
#include "HeldCommands.h"
#include "SocketObj.h"
#include "TransactionSettle.h"

class ServletRunner : private AcceptLoop::Daemon, private HeldCommands::Daemon {
public:
    // Throws std::runtime_error with the program's start-up messages.
    ServletRunner(BaseServlet& servlet, int argc, char** argv);

    // Serves until "Terminate", then goes on serving while transactions
    // begun in this run are open in the instance's ".tid" (TransactionSettle,
    // at most ten seconds) or the servlet is settling(): its own commands
    // are then refused with "ERR: sysRequest() - servlet is terminating",
    // and so are a "BeginTransaction" and method calls that do not end a
    // transaction open in it; then it cleans up and returns. Between
    // connections it calls the servlet's idle() (BaseServlet). A command
    // that the servlet holds (holdsCommand) waits, with the daemon commands
    // after it, while the daemon serves on; "Terminate" is never held, and
    // the commands it finds waiting are refused. Throws when the port
    // cannot be opened or a connection cannot be accepted.
    void run();
    // "Set Param", "Set Run State" and "Pinger Update"; throws on failure.
    // A "Set Param" whose init fails keeps the new value unless the servlet
    // says otherwise (refusedParamStays): then it is refused whole, and the
    // parameter keeps its earlier value and set flag, in memory and in the
    // ".cfg".
    void sysRequest(BaseServlet& servlet, std::map<std::string, std::string>& request);

    // Removes the program's semaphore sets and, in the daemon, its pid
    // file. Does nothing in any other process (a request child, a poller
    // child), so that only the owner of the resources releases them.
    static void releaseProgramResources();

    std::map<std::string, std::string> request;
    BaseServlet& servlet;
    std::string pidFile;

private:
    void checkEnvironment();
    void daemonise();
    void redirectLog();
    // The accept loop's daemon (AcceptLoop): the servlet looks at its own
    // work between connections, as its idleMs() says.
    bool serving() override;
    void idle(bool waitBegins) override;
    int idleMs() const override;
    void serveConnection(SocketObj& connection) override;
    void serveDaemonSide(SocketObj& connection, std::map<std::string, std::string>& command, bool acknowledged);
    void refuseWhileStopping(SocketObj& connection, std::map<std::string, std::string>& command, bool acknowledged);
    // The held commands' daemon (HeldCommands): the servlet says which it
    // holds (holdsCommand).
    bool terminating() const override;
    bool holds(const std::map<std::string, std::string>& request) override;
    void serveHeld(SocketObj& connection, std::map<std::string, std::string>& request, bool acknowledged) override;
    void refuseHeld(SocketObj& connection, std::map<std::string, std::string>& request, bool acknowledged) override;
    // At the daemon's start: the temporaries that writers of the instance's
    // own files left when they died (AtomicFile::removeAbandoned).
    void removeAbandonedTemporaries();
    void forkRequestChild(SocketObj& listener);
    void stopDaemon(SocketObj& listener);

    TransactionSettle settle_;
    HeldCommands held_{*this};
};

// The SIGTERM handler (installed for SIGINT too).
void sigTerm(int);

// The whole main of a servlet program: builds ServletType from argv, then
// runs it. A failure is written to standard error with a newline, the
// program's semaphore sets are removed, and the program ends with status 0.
template <class ServletType>
int servletMain(int argc, char** argv) {
    try {
        ServletType servlet(argv);
        try {
            ServletRunner runner(servlet, argc, argv);
            runner.run();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            ServletRunner::releaseProgramResources();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        ServletRunner::releaseProgramResources();
    } catch (...) {
        // Servlet code may throw anything; the semaphores must go all the same.
        std::fprintf(stderr, "ERR: unknown failure\n");
        ServletRunner::releaseProgramResources();
    }
    return 0;
}
