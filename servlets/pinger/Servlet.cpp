#include "Servlet.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <unistd.h>

#include "Pinger.h"
#include "PollerControl.h"

namespace {

using Clock = std::chrono::steady_clock;

const int pollIntervalSecs = 5;
// How often the daemon looks at its poller while no request comes.
const int watchMs = 250;

// A poller ended without being asked: the next one starts at `restartAt`.
bool restartPending = false;
Clock::time_point restartAt;

void log(const char* line) { std::fprintf(stderr, "%s\n", line); }

// The poller child's whole work: whatever fails inside it ends it with
// status 0, never in the servlet's own code.
void runPoller(std::map<std::string, std::string>& list) {
    log("Servlet::init() - Forking off");
    try {
        qvPinger->Poller(list, pollIntervalSecs);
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
    restartPending = false;
    if (pollerRunStatus()) stopPoller();
    std::map<std::string, std::string> list;
    qvPinger->fetchList(list);
    log("---RECEIVED PING List for Servlet----");
    if (Pinger::failed(list)) log("Servlet::init() - QVPinger - Cannot get list of Servlets to Ping from engine");
    if (pollerRunStatus()) stopPoller();
    log("Starting poller");
    startPoller(list);
}

void Servlet::startPoller(std::map<std::string, std::string>& list) {
    if (startPollerChild([&] { runPoller(list); }) < 0) {
        log("Servlet::init() ->fork() failed for poller proc");
        sleep(5);
    }
}

int Servlet::idleMs() const { return watchMs; }

// The restart is the daemon serving itself a "Pinger Update", so it blocks
// the accept loop no longer than the engine's update would.
void Servlet::idle() {
    if (restartPending) {
        if (Clock::now() < restartAt) return;
        std::map<std::string, std::string> update = {{"sysRequest", "Pinger Update"}};
        try {
            service(update);
        } catch (const std::exception& e) {
            // As the engine's update would be answered; the accept loop goes on.
            restartPending = false;
            std::fprintf(stderr, "ERR: sysRequest() - %s\n", e.what());
        }
        return;
    }
    const pid_t ended = pollerEndedUnasked();
    if (ended == 0) return;
    std::fprintf(stderr,
                 "poller ended unexpectedly: process %d ended without being asked to stop; a new poller starts in "
                 "%d seconds\n",
                 static_cast<int>(ended), pollIntervalSecs);
    restartPending = true;
    restartAt = Clock::now() + std::chrono::seconds(pollIntervalSecs);
}

void Servlet::service(std::map<std::string, std::string>& request) {
    auto command = request.find("sysRequest");
    if (command == request.end() || command->second != "Pinger Update") return;
    log("Servlet::service() - QVPinger - service() called for Update Pinger");
    init(request);
}

void Servlet::finish(std::map<std::string, std::string>&) {
    log("finish called");
    restartPending = false;
    if (pollerRunStatus()) stopPoller();
    pollerRunStatus().semaphore.semaphoreRm();
    qvPinger.reset();
}

void Servlet::beginTransaction(std::map<std::string, std::string>&) {}

void Servlet::commitTransaction(std::map<std::string, std::string>&) {}

void Servlet::rollBackTransaction(std::map<std::string, std::string>&) {}
