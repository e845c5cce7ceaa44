#include "Servlet.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <unistd.h>

#include "Pinger.h"
#include "PollerControl.h"
#include "PollerWatch.h"

namespace {

const int pollIntervalSecs = 5;

void log(const char* line) { std::fprintf(stderr, "%s\n", line); }

// Runs in the poller child and never returns.
[[noreturn]] void runPoller(std::map<std::string, std::string>& list) {
    leaveDaemon();
    log("Servlet::init() - Forking off");
    try {
        qvPinger->Poller(list, pollIntervalSecs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERR: Pinger::Poller() - %s\n", e.what());
    } catch (...) {
        log("ERR: Pinger::Poller() - unknown failure");
    }
    std::fflush(nullptr);
    _exit(0);
}

}  // namespace

Servlet::Servlet(char**) {
    // The poller writes its "Pinging..." blocks to standard output, which
    // may be a terminal or pipe that is gone: such a write must fail, not
    // end the process (the daemon and every child inherit this).
    std::signal(SIGPIPE, SIG_IGN);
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
    if (pid == 0) runPoller(list);
    pollerStarted(pid, watchPoller(pid, assignedPort, pollIntervalSecs));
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
