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

// The poller child's whole work: whatever fails inside it ends it with
// status 0, never in the servlet's own code.
void runPoller(std::map<std::string, std::string>& list) {
    log("Servlet::init() - Forking off");
    try {
        qvPinger->Poller(list, PollerControl::pollIntervalSecs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERR: Pinger::Poller() - %s\n", e.what());
    } catch (...) {
        log("ERR: Pinger::Poller() - unknown failure");
    }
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
    if (pollerRunStatus()) poller_.stop();
    std::map<std::string, std::string> list;
    qvPinger->fetchList(list);
    log("---RECEIVED PING List for Servlet----");
    if (Pinger::failed(list)) log("Servlet::init() - QVPinger - Cannot get list of Servlets to Ping from engine");
    if (pollerRunStatus()) poller_.stop();
    log("Starting poller");
    startPoller(list);
}

void Servlet::startPoller(std::map<std::string, std::string>& list) {
    if (poller_.start([&] { runPoller(list); }) < 0) {
        log("Servlet::init() ->fork() failed for poller proc");
        sleep(5);
    }
}

int Servlet::idleMs() const { return PollerWatch::watchMs; }

void Servlet::idle() { poller_.watch(); }

// The restart is the daemon serving itself a "Pinger Update", so it blocks
// the accept loop no longer than the engine's update would.
void Servlet::restartPoller() {
    std::map<std::string, std::string> update = {{"sysRequest", "Pinger Update"}};
    try {
        service(update);
    } catch (const std::exception& e) {
        // As the engine's update would be answered; the accept loop goes on.
        std::fprintf(stderr, "ERR: sysRequest() - %s\n", e.what());
    }
}

void Servlet::service(std::map<std::string, std::string>& request) {
    auto command = request.find("sysRequest");
    if (command == request.end() || command->second != "Pinger Update") return;
    log("Servlet::service() - QVPinger - service() called for Update Pinger");
    init(request);
}

void Servlet::finish(std::map<std::string, std::string>&) {
    log("finish called");
    if (pollerRunStatus()) poller_.stop();
    pollerRunStatus().semaphore.semaphoreRm();
    qvPinger.reset();
}

void Servlet::beginTransaction(std::map<std::string, std::string>&) {}

void Servlet::commitTransaction(std::map<std::string, std::string>&) {}

void Servlet::rollBackTransaction(std::map<std::string, std::string>&) {}
