#include "Servlet.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <unistd.h>

#include "Pinger.h"
#include "PollerControl.h"

namespace {

void log(const char* line) { std::fprintf(stderr, "%s\n", line); }

// The poller child keeps nothing of the daemon it was forked from.
void becomePoller() {
    // A signal to the poller ends the poller alone: the framework's handler
    // would remove the semaphore sets that the daemon still uses.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    // The listening socket, the connection being served and the previous
    // poller's descriptor: holding them would keep the port and the peer's
    // connection open after the daemon closed them.
    closefrom(3);
    // "Pinging..." lines go to the log, never to a terminal or pipe that
    // may be gone (a write to a closed pipe would kill the poller).
    dup2(2, 1);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

}  // namespace

Servlet::Servlet(char**) {
    qvPinger = std::make_unique<Pinger>(*this);
    pollerRunStatus();
    SetName("QVPinger");
    servletType = ServletKind::Pinger;
    AddObject("Pinger");
    AddMethod("Pinger", "Get", qvPinger.get());
    AddMethod("Pinger", "Set", qvPinger.get());
}

void Servlet::init(std::map<std::string, std::string>&) {
    log("Servlet::init() - QVPinger - init()");
    if (pollerRunStatus())
        stopPoller();
    std::map<std::string, std::string> list;
    qvPinger->fetchList(list);
    log("---RECEIVED PING List for Servlet----");
    if (Pinger::failed(list))
        log("Servlet::init() - QVPinger - Cannot get list of Servlets to Ping from engine");
    if (pollerRunStatus())
        stopPoller();
    log("Starting poller");
    startPoller(list);
}

void Servlet::startPoller(std::map<std::string, std::string>& list) {
    // Set here, not in the child: a "Pinger Update" served before the child
    // first runs must still find a poller to stop, or two would run.
    pollerRunStatus() = true;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        log("Servlet::init() ->fork() failed for poller proc");
        pollerRunStatus() = false;
        sleep(5);
        return;
    }
    if (pid == 0) {
        becomePoller();
        log("Servlet::init() - Forking off");
        try {
            qvPinger->Poller(list, 5);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ERR: Pinger::Poller() - %s\n", e.what());
        } catch (...) {
            log("ERR: Pinger::Poller() - unknown failure");
        }
        std::fflush(nullptr);
        _exit(0);
    }
    pollerStarted(pid);
}

void Servlet::service(std::map<std::string, std::string>& request) {
    auto command = request.find("sysRequest");
    if (command == request.end() || command->second != "Pinger Update")
        return;
    log("Servlet::service() - QVPinger - service() called for Update Pinger");
    init(request);
}

void Servlet::finish(std::map<std::string, std::string>&) {
    log("finish called");
    if (pollerRunStatus())
        stopPoller();
    pollerRunStatus().semaphore.semaphoreRm();
    qvPinger.reset();
}

void Servlet::beginTransaction(std::map<std::string, std::string>&) {}

void Servlet::commitTransaction(std::map<std::string, std::string>&) {}

void Servlet::rollBackTransaction(std::map<std::string, std::string>&) {}
