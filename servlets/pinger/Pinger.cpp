#include "Pinger.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "InstanceFiles.h"
#include "NumberText.h"
#include "PeerClient.h"
#include "PollerControl.h"
#include "Register.h"
#include "Servlet.h"
#include "DaemonStart.h"
#include "RequestKeys.h"

std::unique_ptr<Pinger> qvPinger;

namespace {

using Map = Pinger::Map;
using Outcome = PeerClient::Outcome;

const int pingRetries = 10;
const int retryPauseSecs = 2;
const int defaultPingDeadlineSecs = 60;
const int listDeadlineSecs = 10;

void log(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

Map listRequest() {
    return {{"sysRequest", "List Ping Servlets"},
            {"sysClientId", "QVPinger"},
            {"sysDebug", "True"},
            {"sysReply", "True"},
            {"sysTimeout", std::to_string(listDeadlineSecs)}};
}

}  // namespace

Pinger::Pinger(Servlet& s) : servlet(s) {
    // Left alone without D_EROR_LOGS, so that the framework's check of the
    // environment can still report the missing variable.
    if (std::getenv("D_EROR_LOGS")) DaemonStart::redirectStandardError(InstanceFiles::logFile("QVPinger"));
}

int Pinger::run(Map& request) {
    const std::string method = RequestKeys::valueOr(request, "sysMethod", "");
    if (method == "Get") return Get(request);
    if (method == "Set") return Set(request);
    return 1;
}

int Pinger::Get(Map&) { return 0; }

int Pinger::Set(Map&) {
    log("Pinger::Set() - call received");
    return 0;
}

bool Pinger::failed(const Map& reply) { return RequestKeys::valueOr(reply, "sysResultStatus", "") == "-1"; }

int Pinger::pingDeadlineSecs() {
    const char* text = std::getenv("QVPINGER_PING_DEADLINE");
    char* end = nullptr;
    long secs = text ? std::strtol(text, &end, 10) : 0;
    // A day is past any sensible deadline and keeps the seconds an int.
    if (!text || *end != '\0' || secs <= 0 || secs > 86400) return defaultPingDeadlineSecs;
    return static_cast<int>(secs);
}

void Pinger::fetchList(Map& list) const {
    list = listRequest();
    // Bounded as the request's sysTimeout says: the daemon serves nobody
    // while it waits, and an engine that is shutting down waits, without
    // serving, for this daemon's answer to its "Terminate".
    const Outcome outcome =
        PeerClient(servlet.engineHostName, servlet.enginePort).readDeadline(listDeadlineSecs).exchange(list);
    if (outcome == Outcome::NoConnection) {
        list["sysResultStatus"] = "-1";
        list["sysResultString"] = "Socket Connection failed";
    } else if (outcome != Outcome::Replied) {
        list["sysResultStatus"] = "-1";
        list["sysResultString"] = "No reply from the engine to List Ping Servlets";
    }
}

void Pinger::Poller(Map& list, int secs) {
    // The flag was set by the servlet before the fork; setting it here would
    // undo a stop asked before this child first ran.
    log("Starting Pinger Poller: ");
    for (;;) {
        if (!pollerRunStatus()) {
            pollerRunStatus() = true;
            log("Pinger Poller terminated");
            return;
        }
        for (int i = 0; list.count("sysServletInstanceName" + std::to_string(i)) != 0 && pollerRunStatus(); ++i)
            pingEntry(list, i);
        log("Pinger Poller....");
        if (pollerRunStatus()) sleep(static_cast<unsigned>(secs));
    }
}

void Pinger::pingEntry(Map& list, int index) {
    const std::string n = std::to_string(index);
    const std::string instance = RequestKeys::valueOr(list, "sysServletInstanceName" + n, "");
    const std::string host = RequestKeys::valueOr(list, "sysServletHost" + n, "");
    const std::string portText = RequestKeys::valueOr(list, "sysServletPort" + n, "");
    // One write, so that the block stays whole whoever else writes to the
    // same output. A write that fails (a closed pipe or terminal) only loses
    // the block: SIGPIPE is ignored.
    const std::string block = "Pinging... servlet: \nServlet instance  : " + instance +
                              "\nHost              : " + host + "\nPort              : " + portText + "\n";
    std::fflush(stdout);
    for (size_t done = 0; done < block.size();) {
        ssize_t n = write(STDOUT_FILENO, block.data() + done, block.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }

    Map reply = ping(instance, host, portText);
    Register::printMap(reply);
    log("Replied OK... " + instance);
    if (failed(reply)) {
        log("Servlet: " + instance + " on host: " + host + " on port: " + portText + " failed to respond " +
            "marking as offline");
        markUnavailable(instance, host);
        if (!pollerRunStatus()) return;
        refreshList(list);
    }
    sleep(1);
}

Map Pinger::ping(const std::string& instance, const std::string& host, const std::string& portText) const {
    Map m = {{"sysRequest", "Ping"},
             {"sysClientId", "QVPoller"},
             {"sysPingedServlet", instance},
             {"sysDebug", "True"},
             {"sysReply", "True"}};
    const int port = portNumber(portText);
    const int deadline = pingDeadlineSecs();
    const PeerClient peer = PeerClient(host, port).readDeadline(deadline);
    auto started = std::chrono::steady_clock::now();
    auto attempt = [&]() {
        started = std::chrono::steady_clock::now();
        return port == 0 ? Outcome::NoConnection : peer.exchange(m);
    };
    Outcome outcome = attempt();
    for (int retry = 1; outcome == Outcome::NoConnection && retry <= pingRetries && pollerRunStatus(); ++retry) {
        log("Servlet " + instance + " on host " + host + " not responding...");
        log("Making next attempt No. " + std::to_string(retry));
        sleep(retryPauseSecs);
        outcome = attempt();
    }
    if (outcome == Outcome::NoConnection) {
        m["sysResultStatus"] = "-1";
        m["sysResultString"] = "Socket Connection failed in Pinger::Poller()";
    } else if (outcome != Outcome::Replied &&
               std::chrono::steady_clock::now() - started >= std::chrono::seconds(deadline)) {
        // Accepted and never answered. A connection closed sooner without a
        // reply is an empty reply, which counts as alive; so does one reset
        // sooner: the next ping finds out whether the servlet is gone.
        m["sysResultStatus"] = "-1";
        m["sysResultString"] = "No reply to Ping within " + std::to_string(deadline) + " seconds in Pinger::Poller()";
    }
    return m;
}

void Pinger::markUnavailable(const std::string& instance, const std::string& host) const {
    Map m = {{"sysRequest", "Mark Servlet Unavailable"},
             {"sysHostName", host},
             {"sysInstanceName", instance},
             {"sysClientId", "QVPoller"},
             {"sysDebug", "True"},
             {"sysReply", "True"},
             {"sysTimeout", "10"}};
    // The outcome is not examined further: a failed report is not retried.
    if (PeerClient(servlet.engineHostName, servlet.enginePort).exchange(m) == Outcome::NoConnection)
        log("Socket Connection failed in Pinger::Poller() could not take servlet: " + instance + " on host: " + host +
            " offline");
}

void Pinger::refreshList(Map& list) const {
    log("Refreshing list...");
    fetchList(list);
    log("---RECEIVED FOR List Ping Servlets----");
    Register::printMap(list);
    if (failed(list)) log("Servlet::init() - QVPinger - Cannot get list of Servlets to Ping from engine");
}
