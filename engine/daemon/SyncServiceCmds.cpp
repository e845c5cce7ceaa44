/*
 * Runs the daemon's synchronous commands against its live EngineInfo and the shared transaction
 * table. findRow maps the request's sysRequest to a row of serviceCmds, and execute calls that
 * row's member handler on the request map; a handler writes its results into the map or leaves by
 * throwing std::runtime_error with the error text. Registration picks or creates a servlet
 * instance on a host and type and marks it live and counted. It then either creates a node
 * controller's listed types and starts servlets, or, for kinds other than pingers, recomputes
 * which transactions are runnable and forks a child to update a pinger. Assignment, freeing and
 * marking unavailable keep each type's total and available counts in step with its instances'
 * counted and isFree flags.
 */
#include "daemon/SyncServiceCmds.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

#include "model/EngineGlobals.h"
#include "model/EngineLog.h"
#include "model/Registry.h"
#include "ServletKind.h"
#include "PeerClient.h"
#include "RequestKeys.h"
#include "printMap.h"
#include "TimeText.h"
#include "NameChecks.h"
#include "NumberText.h"

namespace {

// Unnamed instances are named type_0 to type_99; once all hundred are live, registration fails.
const int kMaxUnnamedInstances = 100;

using RequestKeys::has;

std::string lowerCase(std::string text) {
    // The unsigned char cast keeps tolower defined for bytes above 127.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// The last row, with an empty name, ends findRow's search and is what any unmatched name yields:
// code notSynchronous, no handler.
const SyncServiceCmds::CmdRow SyncServiceCmds::serviceCmds[] = {
    {"Register Servlet", registerServletCmd, &SyncServiceCmds::registerServlet},
    {"Set Engine State", setEngineStateCmd, &SyncServiceCmds::setEngineState},
    {"Lock", lockCmd, &SyncServiceCmds::lock},
    {"Un-Lock", unlockCmd, &SyncServiceCmds::unlock},
    {"Set Console Param", setConsoleParamCmd, &SyncServiceCmds::setConsoleParam},
    {"Register Transaction", registerTransactionCmd, &SyncServiceCmds::registerTransaction},
    {"Reload Transactions", reloadTransactionsCmd, &SyncServiceCmds::reloadTransactions},
    {"Install", installCmd, &SyncServiceCmds::install},
    {"Live", liveCmd, &SyncServiceCmds::live},
    {"Set Persistence", setPersistenceCmd, &SyncServiceCmds::setPersistence},
    {"Suspend Model", suspendModelCmd, &SyncServiceCmds::suspendModel},
    {"Activate Model", activateModelCmd, &SyncServiceCmds::activateModel},
    {"Delete Model", deleteModelCmd, &SyncServiceCmds::deleteModel},
    {"Assign Servlet", assignServletCmd, &SyncServiceCmds::assignServlet},
    {"Free Servlet", freeServletCmd, &SyncServiceCmds::freeServlet},
    {"Node Info", nodeInfoCmd, &SyncServiceCmds::nodeInfo},
    {"Update Trans Statuses", updateTransStatusesCmd, &SyncServiceCmds::updateTransStatuses},
    {"Mark Servlet Unavailable", markServletUnavailableCmd, &SyncServiceCmds::markServletUnavailable},
    {"", notSynchronous, nullptr},
};

SyncServiceCmds::SyncServiceCmds(EngineInfo& engineInfo, TransSpec* table) : info(engineInfo), spec(table) {}

const SyncServiceCmds::CmdRow* SyncServiceCmds::findRow(const Map& request) const {
    std::string name = RequestKeys::valueOr(request, "sysRequest", "");
    const CmdRow* row = serviceCmds;
    // Stops at the first row whose name equals the request's, or at the terminating row when none
    // does.
    for (; row->name[0] != '\0'; ++row)
        if (name == row->name) break;
    return row;
}

SyncServiceCmds::SyncServiceCmdTyp SyncServiceCmds::getCmdCode(const Map& request) const {
    return findRow(request)->code;
}

void SyncServiceCmds::execute(Map& request) {
    const CmdRow* row = findRow(request);
    if (row->code == notSynchronous) {
        // Reached by a later message of a synchronous exchange, which is not
        // classified again: its reply must not pass for a success.
        engineLog(" ERR: Unknown sysRequest!\n");
        throw std::runtime_error("ERR: Unknown sysRequest!");
    }
    (this->*(row->handler))(request);
}

bool SyncServiceCmds::iscret(char c) { return c == '\r'; }

// ---------------------------------------------------------------- engine control

void SyncServiceCmds::lock(Map& request) {
    // A second Lock fails even when it comes from the holder, and the error names the current
    // holder.
    if (info.consoleLocked)
        throw std::runtime_error("ERR: Console already locked by client id: " + info.consoleLockedBy);
    info.consoleLocked = true;
    // Without sysClientId the default is recorded as the holder, and Un-Lock then needs that same
    // value.
    info.consoleLockedBy = RequestKeys::valueOr(request, "sysClientId", "");
    engineLog("Console lock applied by client id: " + info.consoleLockedBy + "\n");
}

void SyncServiceCmds::unlock(Map& request) {
    auto client = request.find("sysClientId");
    // Only the holder unlocks; a missing sysClientId, another id, or a console that is not locked
    // all throw, the last still naming the previous holder.
    if (info.consoleLocked && client != request.end() && client->second == info.consoleLockedBy) {
        info.consoleLocked = false;
        return;
    }
    throw std::runtime_error("ERR: Console can only be un-locked by client id: " + info.consoleLockedBy);
}

void SyncServiceCmds::live(Map& request) {
    if (!has(request, "sysServletName")) throw std::runtime_error("ERR: Missing sysServletName parameter");
    FullServletName name = info.getServletName(request["sysServletName"]);
    // Indexing adds any missing host, type or instance entry, so Live on an unknown name creates a
    // live but uncounted instance; markServletUnavailable handles that case.
    info.hosts[name.hostName].types[name.typeName].instances[name.instanceName].live = true;
    request["sysResultString"] = "OK";
}

void SyncServiceCmds::setEngineState(Map& request) {
    if (!has(request, "sysEngineState")) throw std::runtime_error("ERR: Missing sysEngineState paramater");
    const std::string state = request["sysEngineState"];
    std::string now = ctimeNow();
    // Only the exact text "Run" sets state 0 and a start date; any other value, a misspelling
    // included, sets state 1 and a stop date.
    if (state == "Run") {
        info.engineState = 0;
        info.startDate = now;
        engineLog("Starting engine " + now);
        request["sysStartDate"] = now;
    } else {
        info.engineState = 1;
        info.stopDate = now;
        engineLog("Stopping engine " + now);
        request["sysStopDate"] = now;
    }
    engineLog("Set Engine Status to: " + state + "\n");
}

// Changes nothing: the name dispatches without an error and the request is left as it came.
void SyncServiceCmds::nodeInfo(Map&) {}

// ---------------------------------------------------------------- registration

void SyncServiceCmds::registerServlet(Map& request) {
    engineLog("registerServlet()\n");
    if (!has(request, "sysServletHostName")) throw std::runtime_error("ERR: Missing sysServletHostName");
    if (!has(request, "sysServletTypeName")) throw std::runtime_error("ERR: Missing sysServletTypeName");
    if (!has(request, "sysServletType")) throw std::runtime_error("ERR: Missing sysServletType");
    // The requested name is checked when given, otherwise the type name, since it becomes part of
    // the generated name.
    const bool named = has(request, "sysRequestedName");
    if (named && !safeInstanceName(request["sysRequestedName"]))
        throw std::runtime_error("ERR: Requested name >" + request["sysRequestedName"] +
                                 "< is not a plain file name of letters, digits, \"_\", \"-\" and \".\"... rejecting");
    // An unnamed instance is named after its type: the same rule holds.
    if (!named && !safeInstanceName(request["sysServletTypeName"]))
        throw std::runtime_error("ERR: Servlet type name >" + request["sysServletTypeName"] +
                                 "< is not a plain file name of letters, digits, \"_\", \"-\" and \".\"... rejecting");

    // Only the host name is lowered; type and instance names keep their case, so "Web" and "web"
    // are different types.
    const std::string host = lowerCase(request["sysServletHostName"]);
    const std::string type = request["sysServletTypeName"];
    if (info.hosts.find(host) == info.hosts.end()) {
        engineLog("NEW HOST REGISTER: " + host + "\n");
        // A host's ports start at basePort on its first registration.
        info.hosts[host].nextPort = info.basePort;
    }
    HostInfo& hostInfo = info.hosts[host];
    // initServletType runs only on first sight of a type, so a later registration keeps the type's
    // counts.
    if (hostInfo.types.find(type) == hostInfo.types.end()) EngineInfo::initServletType(hostInfo.types[type]);

    ServletInstanceInfo& instance =
        named ? registerWithName(request, host, request["sysRequestedName"]) : registerWithoutName(request, host, type);
    const std::string name = request["sysAssignedName"];
    engineLog("Registered >" + name + "< OK\n");

    // The kind was stored under the type the instance was counted in: a
    // type name may itself hold "_", so an unnamed instance's type is not
    // the part of its name before the first "_".
    const int kind = hostInfo.types[named ? Registry::typeOf(name) : type].servletType;
    if (kind == ServletKind::NodeController) {
        registerNodeController(request, host, instance);
    } else if (kind != ServletKind::Pinger) {
        engineLog("UPDATING TRANS STATUSES\n");
        updateTransStatuses(request);
        engineLog("UPDATING PINGER\n");
        updatePinger(request);
    }
}

namespace {

// A new instance takes the next port of its host. Checked before anything
// is added, so that a refused registration leaves no instance behind.
void checkPortLeft(const HostInfo& host, const std::string& hostName, const std::string& name) {
    if (!host.portLeft())
        throw std::runtime_error("ERR: No port left on host " + hostName + " for servlet >" + name +
                                 "<, the next would be " + std::to_string(host.nextPort) + "... rejecting");
}

ServletInstanceInfo& addFreeInstance(HostInfo& host, ServletTypeInfo& type, const std::string& name) {
    ServletInstanceInfo& instance = host.addInstance(type, name);
    instance.isFree = true;
    instance.persistent = false;
    instance.modelName.clear();
    return instance;
}

// Live again; counted in total and available only when it was not counted
// already, so that a repeated registration does not inflate the counts.
void markRegistered(ServletTypeInfo& type, ServletInstanceInfo& instance, const std::string& kind) {
    // The type's kind is overwritten on each registration with the leading number of
    // sysServletType, so the latest registration decides it.
    type.servletType = leadingNumber(kind);
    instance.live = true;
    if (!instance.counted) {
        instance.counted = true;
        ++type.total;
        ++type.available;
    }
}

}  // namespace

ServletInstanceInfo& SyncServiceCmds::registerWithoutName(Map& request, const std::string& host,
                                                          const std::string& type) {
    engineLog("Registering without a name: \n");
    HostInfo& hostInfo = info.hosts[host];
    ServletTypeInfo& typeInfo = hostInfo.types[type];
    std::string name;
    int n = 0;
    // Takes the lowest suffix that is unused or whose instance is not live: with type_0 live and
    // type_1 dead, type_1 is reused and keeps its port.
    for (; n < kMaxUnnamedInstances; ++n) {
        name = type + "_" + std::to_string(n);
        auto it = typeInfo.instances.find(name);
        if (it == typeInfo.instances.end() || !it->second.live) break;
    }
    if (n == kMaxUnnamedInstances)
        throw std::runtime_error("ERR: Servlet Type Name >" + type + " on host " + host +
                                 "< already registered 100 instances, no more allowed... rejecting");

    // A reused entry keeps its port, so only a new instance needs a free port on the host.
    const bool known = typeInfo.instances.find(name) != typeInfo.instances.end();
    if (!known) checkPortLeft(hostInfo, host, name);
    request["sysAssignedName"] = name;
    ServletInstanceInfo* instance;
    if (known) {
        instance = &typeInfo.instances[name];
        engineLog("Servlet is NOT AVAILABLE tied to a transaction assigning port number: " +
                  std::to_string(instance->port) + " instance name " + name + " on host " + host + "\n");
    } else {
        instance = &addFreeInstance(hostInfo, typeInfo, name);
        engineLog("Servlet is AVAILABLE assigning port number: " + std::to_string(instance->port) + " instance name " +
                  name + " on host " + host + "\n");
    }
    request["sysAssignedPort"] = std::to_string(instance->port);
    // markRegistered leaves an instance that is already counted uncounted again, so reviving a
    // dead one does not add to total or available.
    markRegistered(typeInfo, *instance, request["sysServletType"]);
    return *instance;
}

ServletInstanceInfo& SyncServiceCmds::registerWithName(Map& request, const std::string& host, const std::string& name) {
    engineLog("Registering with a requested name: " + name + "\n");
    HostInfo& hostInfo = info.hosts[host];
    // The instance is filed under the type derived from its name, created if absent, whatever
    // sysServletTypeName says.
    const std::string type = Registry::typeOf(name);
    if (hostInfo.types.find(type) == hostInfo.types.end()) EngineInfo::initServletType(hostInfo.types[type]);
    ServletTypeInfo& typeInfo = hostInfo.types[type];

    auto it = typeInfo.instances.find(name);
    ServletInstanceInfo* instance;
    // An existing entry is reused whether it is live or not, with its port and its assignment as
    // they were.
    if (it == typeInfo.instances.end()) {
        checkPortLeft(hostInfo, host, name);
        instance = &addFreeInstance(hostInfo, typeInfo, name);
    } else {
        instance = &it->second;
    }
    request["sysAssignedPort"] = std::to_string(instance->port);
    markRegistered(typeInfo, *instance, request["sysServletType"]);
    request["sysAssignedName"] = name;
    return *instance;
}

void SyncServiceCmds::registerNodeController(Map& request, const std::string& host, ServletInstanceInfo& node) {
    // Marked taken by the model "Node", so assignServlet never hands a node controller out.
    node.modelName = "Node";
    node.isFree = false;
    HostInfo& hostInfo = info.hosts[host];
    // Reads sysServletType0, sysServletType1, … up to the first missing index; a gap ends the
    // list, so later entries are ignored.
    for (int i = 0;; ++i) {
        auto listed = request.find("sysServletType" + std::to_string(i));
        if (listed == request.end()) break;
        const std::string& type = listed->second;
        if (hostInfo.types.find(type) == hostInfo.types.end()) {
            engineLog("CREATING node entry for " + type + " On server " + host + "\n");
            EngineInfo::initServletType(hostInfo.types[type]);
        } else {
            engineLog("NOT CREATING node entry for " + type + " On server " + host + "\n");
        }
    }
    info.startServlets(host);
}

// ---------------------------------------------------------------- assignment and liveness

void SyncServiceCmds::assignServlet(Map& request) {
    if (!has(request, "sysServletHostName")) throw std::runtime_error("ERR: missing parameter sysServletHostName");
    if (!has(request, "sysServletTypeName")) throw std::runtime_error("ERR: missing parameter sysServletTypeName");
    if (!has(request, "sysModelName")) throw std::runtime_error("ERR: missing parameter sysModelName");
    const std::string host = request["sysServletHostName"];
    const std::string type = request["sysServletTypeName"];
    const Registry::Lookup found = Registry::findType(info.hosts, host, type);
    if (found.miss == Registry::Miss::Host) throw std::runtime_error("ERR: unknown host name: " + host);
    if (found.miss == Registry::Miss::Type) throw std::runtime_error("ERR: unknown type name: " + type);

    ServletTypeInfo& typeInfo = *found.type;
    // The first instance that is both live and free, in the instances' iteration order, is taken
    // and the type's available count goes down by one.
    for (auto& [name, instance] : typeInfo.instances) {
        if (!instance.live || !instance.isFree) continue;
        instance.isFree = false;
        instance.modelName = request["sysModelName"];
        --typeInfo.available;
        request["sysAssignedInstanceName"] = name;
        engineLog("ASSIGNED servlet instance: " + name + "\n");
        info.startServlets(host);
        return;
    }
    // Reached when no instance is live and free, even when the available count says otherwise.
    throw std::runtime_error("ERR: No more servlets left");
}

void SyncServiceCmds::freeServlet(Map& request) {
    if (!has(request, "sysServletHostName")) throw std::runtime_error("ERR: missing parameter sysServletHostName");
    if (!has(request, "sysServletInstanceName"))
        throw std::runtime_error("ERR: missing parameter sysServletInstanceName");
    const std::string host = request["sysServletHostName"];
    const std::string name = request["sysServletInstanceName"];
    const Registry::Lookup found = Registry::findInstance(info.hosts, host, name);
    if (found.miss == Registry::Miss::Host) throw std::runtime_error("ERR: unknown host name: " + host);
    // A known host with an unknown type or instance is reported as an unknown instance.
    if (found.miss != Registry::Miss::None) throw std::runtime_error("ERR: unknown instance name: " + name);

    ServletInstanceInfo& instance = *found.instance;
    // Only a taken instance gives one back: freeing a free one twice must
    // not make more instances available than there are.
    if (!instance.isFree) ++found.type->available;
    instance.isFree = true;
    instance.modelName.clear();
}

void SyncServiceCmds::markServletUnavailable(Map& request) {
    if (!has(request, "sysInstanceName")) throw std::runtime_error("Missing sysInstanceName parameter");
    if (!has(request, "sysHostName")) throw std::runtime_error("Missing sysHostName parameter");
    const std::string name = request["sysInstanceName"];
    const Registry::Lookup found = Registry::findInstance(info.hosts, request["sysHostName"], name);
    // An unknown host or instance is ignored without an error, so the command succeeds.
    if (found.miss != Registry::Miss::None) return;

    ServletInstanceInfo& instance = *found.instance;
    // A counted instance leaves both counts, whether it was free or taken.
    if (instance.counted) {
        instance.counted = false;
        instance.live = false;
        --found.type->total;
        --found.type->available;
    } else if (instance.live) {
        // Revived by "Live" without registering: it was never counted again,
        // so only its liveness goes.
        instance.live = false;
    } else {
        // Nothing changed, so the transaction statuses are not recomputed.
        return;
    }
    updateTransStatuses(request);
}

void SyncServiceCmds::updateTransStatuses(Map&) {
    // A model is runnable only when every instance it references on every host is live; the breaks
    // stop at the first one that is not.
    for (const auto& [model, hostRefs] : info.transServlets) {
        engineLog("For transaction: " + model + "\n");
        bool runnable = true;
        for (const auto& [host, typeRefs] : hostRefs) {
            for (const auto& [type, instanceRefs] : typeRefs) {
                for (const auto& [name, instance] : instanceRefs)
                    if (!instance->live) {
                        runnable = false;
                        break;
                    }
                if (!runnable) break;
            }
            if (!runnable) break;
        }
        auto found = spec->transactions.find(model);
        if (found == spec->transactions.end()) {
            // A model that references servlets but is missing from the table is logged and
            // skipped; the others are still updated.
            engineLog("ERROR: Transaction model: " + model + " was not found in the trasaction spec list\n");
            continue;
        }
        engineLog("Transaction model: " + model + (runnable ? " is now runnable\n" : " is not runnable\n"));
        // Every model found in the table gets its flag reset here, including one suspended for
        // another reason.
        found->second.suspended = runnable ? 0 : 1;
    }
}

void SyncServiceCmds::updatePinger(Map&) {
    engineLog("SyncServiceCmds::updatePinger()\n");
    // The exchange with the pinger runs in a forked child so that the daemon does not wait on it;
    // the parent returns at once. On a fork failure the daemon sleeps one second and gives the
    // update up.
    pid_t pid = fork();
    if (pid < 0) {
        engineLog("SyncServiceCmds::updatePinger() -> fork() failed - cannot update monitor at this time\n");
        sleep(1);
        return;
    }
    if (pid > 0) return;

    becomeEngineChild();
    try {
        for (const auto& [host, hostInfo] : info.hosts)
            for (const auto& [type, typeInfo] : hostInfo.types) {
                // Only the first instance of the first pinger type found is told; the child ends
                // after that one exchange.
                if (typeInfo.servletType != ServletKind::Pinger || typeInfo.instances.empty()) continue;
                const ServletInstanceInfo& pinger = typeInfo.instances.begin()->second;
                Map m{{"sysRequest", "Pinger Update"},
                      {"sysClientId", "Engine"},
                      {"sysDebug", "True"},
                      {"sysReply", "False"}};
                // The dump below shows the request with whatever the pinger
                // answered merged into it.
                Map reply = m;
                // On a failed connection the map is dumped unchanged; otherwise the pinger's
                // answer overwrites matching keys.
                if (PeerClient(host, pinger.port).exchange(reply) == PeerClient::Outcome::NoConnection)
                    engineLog(
                        "ERR: SyncServiceCmds::updatePinger() - Socket Connection failed. "
                        "Could not update pinger at this time. \n");
                else
                    for (auto& [key, value] : reply) m[key] = value;
                engineLog("DONE WITH THIS HERE! follows the map reply\n");
                printMap(m);
                _exit(0);
            }
        engineLog("SyncServiceCmds::updatePinger() - No pinger available in  the registered list\n");
    } catch (const std::exception& e) {
        engineLog(std::string("ERR: SyncServiceCmds::updatePinger() - ") + e.what() + "\n");
    }
    // Reached when no pinger type has an instance, or after an exception; the child must not
    // return into the daemon's code.
    _exit(0);
}
