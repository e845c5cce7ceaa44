// The engine state's outward action in the daemon: asking a host's node
// controller to start the servlets the host lacks.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

#include "model/EngineGlobals.h"
#include "model/EngineInfo.h"
#include "model/EngineLog.h"
#include "model/Registry.h"
#include "ServletKind.h"
#include "PeerClient.h"
#include "printMap.h"

namespace {

const int kConnectRetries = 10;
const unsigned kStartDelaySeconds = 5;
const int kRetryPauseSeconds = 2;

const std::string kStartTag = "EngineInfo::startServlets(string hostName) - ";

// The first live node controller of the host, in type and instance name
// order; null when there is none.
const ServletInstanceInfo* findNodeController(const HostInfo& host) {
    for (const auto& [typeName, type] : host.types) {
        if (type.servletType != ServletKind::NodeController) continue;
        for (const auto& [name, instance] : type.instances) {
            if (instance.live) return &instance;
            engineLog(kStartTag + "ERR: found a node controller but it marked as NOT live\n");
        }
    }
    return nullptr;
}

// Instances to restart and types to start more of, so that every type
// reaches its minimum of live or available instances.
std::map<std::string, std::string> startRequest(const HostInfo& host, const std::string& hostName) {
    std::map<std::string, std::string> m;
    int restartIndex = 0;
    int startIndex = 0;
    for (const auto& [typeName, type] : host.types) {
        if (type.servletType == ServletKind::NodeController) continue;
        int count = type.available;
        for (const auto& [name, instance] : type.instances) {
            if (instance.live) continue;
            ++count;
            m["sysServletInstance" + std::to_string(restartIndex++)] = name;
        }
        engineLog("startServlets() MIN SET to      : " + std::to_string(type.minInstances) +
                  "\nstartServlets() AVAILABLE SET to: " + std::to_string(type.available) + "\n");
        for (; count < type.minInstances; ++count) {
            engineLog("startServlets() Servlet TYPE: " + typeName + "\nstartServlets() on host     : " + hostName +
                      "\n");
            m["sysStartServletType" + std::to_string(startIndex++)] = typeName;
        }
    }
    return m;
}

// The child's whole work; every way out ends the child.
[[noreturn]] void askNodeController(const HostInfo& host, const std::string& hostName) {
    try {
        const ServletInstanceInfo* node = findNodeController(host);
        if (node == nullptr) {
            engineLog(kStartTag + "ERR: No live node controllers found for host name: " + hostName + "\n");
            _exit(0);
        }
        const std::string rule(46, '-');
        engineLog(rule + "\nStarting servlets on host " + hostName + "\nnodeController.hostName " + hostName +
                  "\nnodeController.port " + std::to_string(node->port) + "\n" + rule + "\n");
        sleep(kStartDelaySeconds);

        std::map<std::string, std::string> m = startRequest(host, hostName);
        m["sysClientId"] = "Engine";
        m["sysMethod"] = "StartServlets";
        m["sysObject"] = "QVProcess";
        m["sysAsync"] = "True";
        m["sysTimeout"] = "15";
        m["sysDebug"] = "True";
        m["sysReply"] = "True";
        const std::map<std::string, std::string> sent = m;
        PeerClient nodeController =
            PeerClient(hostName, node->port).retry(1 + kConnectRetries, kRetryPauseSeconds).beforeRetry([&] {
                engineLog("Node controller on host " + hostName + " port " + std::to_string(node->port) +
                          " not responding...\n");
                return true;
            });
        PeerClient::Outcome outcome = nodeController.exchange(m);
        if (outcome == PeerClient::Outcome::NoConnection) {
            engineLog("EngineInfo::startServlets() - Start Servlet socket not connected \n");
            _exit(0);
        }
        // Written once the exchange is over, in the order it happened: this
        // child does nothing else meanwhile.
        engineLog("Got connection to Node controller on host " + hostName + "\n");
        const std::string rule42(42, '-');
        engineLog(rule42 + "\nSending initial list of servlets to start at node: " + hostName + "\n");
        printMap(sent);
        engineLog(rule42 + "\n");
        // The start is asynchronous: no answer means nothing went wrong yet;
        // an exchange that broke may not have reached the node controller.
        if (outcome == PeerClient::Outcome::Broken)
            engineLog(kStartTag + "ERR: the exchange with the node controller on host " + hostName + " broke\n");
        else if (!PeerClient::succeeded(outcome, m, PeerClient::EmptyReply::Success))
            engineLog(m["sysResultString"] + "\n");
    } catch (const std::exception& e) {
        engineLog(kStartTag + "ERR: " + e.what() + "\n");
    }
    _exit(0);
}

}  // namespace

void EngineInfo::startServlets(std::string host) {
    engineLog(kStartTag + "for host: " + host + "\n");
    auto found = hosts.find(host);
    if (found == hosts.end()) {
        engineLog(kStartTag + "none required for node on host " + host + "\n");
        return;
    }
    pid_t pid = fork();
    if (pid < 0) {
        engineLog("EngineInfo::startServlets(string hostName) -> fork() failed\n");
        return;
    }
    if (pid > 0) return;
    becomeEngineChild();
    askNodeController(found->second, host);
}
