/*
 * Answers the console's asynchronous service commands from the object's own copies of the engine
 * info, transaction specs and business processes. A request names its command in sysRequest;
 * getCmdCode and execute look it up in serviceCmds, whose last row has an empty name and no
 * handler, and execute calls the matching member, which writes its reply into the same map.
 * Listings use numbered keys such as Connector0, Connector1, counting from 0 with no gaps. Within
 * this file, getEngineState also reads the shared transaction counters and getTransCode reads a
 * model file.
 */
#include "console/AsyncServiceCmds.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "model/EngineFiles.h"
#include "model/EngineGlobals.h"
#include "model/InterpreterLog.h"
#include "model/Registry.h"
#include "ServletKind.h"
#include "inttostr.h"

// The stored row order is the order the console has always seen; the codes
// do not follow it.
const AsyncServiceCmds::CmdRow AsyncServiceCmds::serviceCmds[] = {
    {"Tmp Servlet Conf", TmpServletConf, &AsyncServiceCmds::tmpServletConf},
    {"List Transformers", ListTransformers, &AsyncServiceCmds::listTransformers},
    {"List Models", ListModels, &AsyncServiceCmds::listModels},
    {"List Connectors", ListConnectors, &AsyncServiceCmds::listConnectors},
    {"List Node Controllers", ListNodeControllers, &AsyncServiceCmds::listNodeControllers},
    {"List Failed Trans", ListFailedTrans, &AsyncServiceCmds::listFailedTrans},
    {"List Biz Procs", ListBizProcs, &AsyncServiceCmds::listBizProcs},
    {"List Servlet Types", ListServletTypes, &AsyncServiceCmds::listServletTypes},
    {"List Recovery Points", ListRecoveryPoints, &AsyncServiceCmds::listRecoveryPoints},
    {"List Ping Servlets", ListPingServlets, &AsyncServiceCmds::listPingServlets},
    {"Get Servlet Info", GetServletInfo, &AsyncServiceCmds::getServletInfo},
    {"Get Phase Data", GetPhaseData, &AsyncServiceCmds::getPhaseData},
    {"Get Trans Code", GetTransCode, &AsyncServiceCmds::getTransCode},
    {"Get Trans Schema", GetTransSchema, &AsyncServiceCmds::getTransSchema},
    {"Get Engine State", GetEngineState, &AsyncServiceCmds::getEngineState},
    {"Delete Failed Trans", DeleteFailedTrans, &AsyncServiceCmds::deleteFailedTrans},
    {"Run Recovery", RunRecovery, &AsyncServiceCmds::runRecovery},
    {"Set Phase Data", SetPhaseData, &AsyncServiceCmds::setPhaseData},
    {"Get Servlet Spec", GetServletSpec, &AsyncServiceCmds::getServletSpec},
    {"", NotAsyncCmd, nullptr},
};

namespace {

// Not a kind: listInstances' choice of every live instance but pingers.
const int anyLiveNonPinger = -1;

// Boolean reply values are the words True and False.
std::string flag(bool b) { return b ? "True" : "False"; }

// Formats a counter with %lg: 42 gives "42", 1234567 gives "1.23457e+06", since %g keeps six
// significant digits.
std::string counterText(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lg", v);
    return buf;
}

}  // namespace

// Takes the three tables by value and moves them into the members, so the object works on its own
// copies.
AsyncServiceCmds::AsyncServiceCmds(EngineInfo info, std::map<std::string, FuncSpec> transactions,
                                   std::map<std::string, BizProcInfo> bizProcs)
    : transactions(std::move(transactions)), bizProcs(std::move(bizProcs)), engineInfo(std::move(info)) {}

// The map is a copy, so reading a missing sysRequest inserts an empty value there only; an empty
// name never matches, because the scan stops at the empty-named end row, and 19 is returned.
int AsyncServiceCmds::getCmdCode(Map request) {
    const std::string& name = request["sysRequest"];
    for (const CmdRow* row = serviceCmds; row->name[0] != '\0'; ++row) {
        if (name == row->name) return row->code;
    }
    return NotAsyncCmd;
}

void AsyncServiceCmds::execute(Map& request) {
    // Stops on the matching row or on the end row; request["sysRequest"] inserts an empty value
    // into the caller's map when the key is missing, which then lands on the end row.
    const CmdRow* row = serviceCmds;
    while (row->name[0] != '\0' && request["sysRequest"] != row->name) ++row;
    // Only the end row has a null handler, so this is the unknown-command case.
    if (row->handler == nullptr)
        throw std::runtime_error("Unknown AsyncServiceCmd sysRequest >" + request["sysRequest"] + "<");
    (this->*row->handler)(request);
}

void AsyncServiceCmds::getEngineState(Map& request) {
    logParts("getEngineState()\n");
    int servlets = 0;
    // Counts the instances of every non-pinger type on every host, live or not.
    for (const auto& host : engineInfo.hosts)
        for (const auto& type : host.second.types)
            if (type.second.servletType != ServletKind::Pinger) servlets += type.second.instances.size();

    // The counters are read at call time and kept in engineInfo as doubles before being formatted.
    engineInfo.lastTransFailed = double(*transFailed);
    engineInfo.lastTransCount = double(*transCount);
    engineInfo.lastTransCompleted = double(*transCompleted);

    request["sysServletCount"] = int_to_str(servlets);
    request["sysTransFailed"] = counterText(engineInfo.lastTransFailed);
    request["sysTransCompleted"] = counterText(engineInfo.lastTransCompleted);
    request["sysTransCount"] = counterText(engineInfo.lastTransCount);
    // No lock keys at all when the console is unlocked.
    if (engineInfo.consoleLocked) {
        request["sysConsoleLock"] = "True";
        request["sysConsoleLockBy"] = engineInfo.consoleLockedBy;
    }
    // 0 is running; any other value reports Halted with the stop date instead of the start date.
    if (engineInfo.engineState == 0) {
        request["sysEngineState"] = "Run";
        request["sysStartDate"] = engineInfo.startDate;
    } else {
        request["sysEngineState"] = "Halted";
        request["sysStopDate"] = engineInfo.stopDate;
    }
    request["sysEncryption"] = flag(engineInfo.useEncryption);
    request["sysTransactionMode"] = flag(engineInfo.transactionMode);
    request["sysAudit"] = flag(engineInfo.auditTrail);
    request["sysRestartConnectors"] = flag(engineInfo.restartConnectors);
    request["sysEmailOnFailure"] = flag(engineInfo.emailOnFailure);
    request["sysEmailAddress"] = engineInfo.emailAddress;
    request["sysHaltOnFailure"] = flag(engineInfo.haltOnfailure);
    request["sysNumbOfFailures"] = int_to_str(engineInfo.numbOfFailures);
}

void AsyncServiceCmds::listInstances(Map& request, int kind, const std::string& nameKey, const std::string& hostKey) {
    // Counts only the kept instances, so indices have no gaps: three connectors among other kinds
    // give Connector0, Connector1 and Connector2.
    int i = 0;
    Registry::forEachInstance(
        engineInfo.hosts, [&](const std::string& host, const std::string&, const ServletTypeInfo& type,
                              const std::string& name, const ServletInstanceInfo& instance) {
            // A kind filter keeps dead instances too; the ping choice drops them and pingers.
            bool wanted = kind == anyLiveNonPinger ? type.servletType != ServletKind::Pinger && instance.live
                                                   : type.servletType == kind;
            if (!wanted) return;
            std::string idx = int_to_str(i++);
            request[nameKey + idx] = name;
            request[hostKey + idx] = host;
            // Ports are listed for the ping choice only.
            if (kind == anyLiveNonPinger) request["sysServletPort" + idx] = int_to_str(instance.port);
        });
}

void AsyncServiceCmds::listTransformers(Map& request) {
    logParts("listTransformers()\n");
    listInstances(request, ServletKind::Transformer, "Transformer", "HostName");
}

void AsyncServiceCmds::listConnectors(Map& request) {
    logParts("listConnectors()\n");
    listInstances(request, ServletKind::Connector, "Connector", "HostName");
}

void AsyncServiceCmds::listNodeControllers(Map& request) {
    logParts("listNodeControllers()\n");
    listInstances(request, ServletKind::NodeController, "NodeController", "HostName");
}

void AsyncServiceCmds::listPingServlets(Map& request) {
    logParts("AsyncServiceCmds::listPingServlets()\n");
    listInstances(request, anyLiveNonPinger, "sysServletInstanceName", "sysServletHost");
}

void AsyncServiceCmds::listModels(Map& request) {
    logParts("listModels()\n");
    int i = 0;
    // std::map order, so models are listed sorted by name.
    for (const auto& model : transactions) {
        std::string idx = int_to_str(i++);
        request["sysModelName" + idx] = model.first;
        request["sysModelFile" + idx] = model.second.modelFile;
        request["sysModelTimesRun" + idx] = int_to_str(model.second.timesRun);
        // Any nonzero suspended value counts as Suspended.
        request["sysModelState" + idx] = model.second.suspended != 0 ? "Suspended" : "Active";
    }
}

void AsyncServiceCmds::listBizProcs(Map& request) {
    int i = 0;
    for (const auto& proc : bizProcs) {
        std::string name = "BizProcName" + int_to_str(i);
        request["BizProcState" + int_to_str(i)] = proc.second.suspended ? "Suspended" : "Active";
        request[name] = proc.first;
        int j = 0;
        // Model keys are nested under the process key, so the second model of the first process is
        // BizProcName0ModelName1; j restarts at 0 for each process.
        for (const std::string& model : proc.second.models) request[name + "ModelName" + int_to_str(j++)] = model;
        ++i;
    }
}

void AsyncServiceCmds::listServletTypes(Map& request) {
    int i = 0;
    for (const auto& host : engineInfo.hosts) {
        for (const auto& type : host.second.types) {
            // One index runs across all hosts: two hosts with two and one types give indices 0, 1
            // and 2.
            std::string idx = int_to_str(i++);
            const ServletTypeInfo& t = type.second;
            // Pingers and any other kind are reported as Unknown.
            const char* kind = t.servletType == ServletKind::Connector        ? "Connector"
                               : t.servletType == ServletKind::Transformer    ? "Transformer"
                               : t.servletType == ServletKind::NodeController ? "Node Controller"
                                                                              : "Unknown";
            request["sysServletHostName" + idx] = host.first;
            request["sysServletTypeName" + idx] = type.first;
            request["sysServletType" + idx] = kind;
            request["sysServletAvailable" + idx] = int_to_str(t.available);
            request["sysServletMax" + idx] = int_to_str(t.maxInstances);
            request["sysServletMin" + idx] = int_to_str(t.minInstances);
        }
    }
}

void AsyncServiceCmds::getServletInfo(Map& request) {
    // Unlike getTransCode, failures are written as sysResultStatus -1 with a message and the
    // handler returns normally.
    auto fail = [&request](const std::string& message) {
        request["sysResultStatus"] = "-1";
        request["sysResultString"] = message;
    };
    // find checks presence without inserting; the later reads use operator[] only once both keys
    // are known to exist.
    if (request.find("sysQueryServletName") == request.end())
        return fail("ERR: getServletInfo() - Missing sysServletName in input data");
    if (request.find("sysQueryServletHostName") == request.end())
        return fail("ERR: getServletInfo() - Missing sysServletHostName in input data");
    const std::string name = request["sysQueryServletName"];
    const std::string hostName = request["sysQueryServletHostName"];
    // An empty type name from the registry is refused before any lookup.
    const std::string typeName = Registry::typeOf(name);
    if (typeName.empty())
        return fail("ERR: getServletInfo() - servletType is either null or blank string: >" + typeName + "<");

    // Looked up without inserting: an unknown name is an error reply, not a
    // listing of empty records.
    const Registry::ConstLookup found = Registry::findInstance(engineInfo.hosts, hostName, name);
    if (found.miss == Registry::Miss::Host) return fail("ERR: getServletInfo() - Cannot find host name: " + hostName);
    if (found.miss == Registry::Miss::Type)
        return fail("ERR: getServletInfo() - Cannot find servlet type: " + typeName);
    if (found.miss == Registry::Miss::Instance)
        return fail("ERR: getServletInfo() - Cannot find servlet name: " + name);

    request["Model Name"] = found.instance->modelName;
    // Used is the inverse of isFree.
    request["Used"] = found.instance->isFree ? "No" : "Yes";
    request["Port Number"] = int_to_str(found.instance->port);
    // The limits and counts come from the instance's type, not the instance.
    request["Max Limit"] = int_to_str(found.type->maxInstances);
    request["Min Limit"] = int_to_str(found.type->minInstances);
    request["Total"] = int_to_str(found.type->total);
    request["Available"] = int_to_str(found.type->available);
}

void AsyncServiceCmds::getTransCode(Map& request) {
    auto name = request.find("sysTransName");
    if (name == request.end()) throw std::runtime_error("Missing sysTransName parameter");
    auto model = transactions.find(name->second);
    if (model == transactions.end()) throw std::runtime_error("Cannot find " + name->second + " in transaction spec");
    // sysFileName is set before the file is opened, so a request that then throws has it already.
    request["sysFileName"] = model->second.modelFile;

    std::string path = EngineFiles::specDir() + "/" + model->second.modelFile;
    // The model's file name is joined to the spec directory; a file that cannot be opened throws.
    std::ifstream in(path);
    if (!in) throw std::runtime_error("ERR: Missing transaction file: " + path);
    // Lines of any length: the parser accepts them, so the listing shows
    // the whole file the engine runs.
    std::string line;
    // Each line becomes sysTextLine0, sysTextLine1 and so on; an empty file adds no line keys.
    for (int i = 0; std::getline(in, line); ++i) request["sysTextLine" + int_to_str(i)] = line;
}

// Only logs; it writes no reply keys.
void AsyncServiceCmds::getTransSchema(Map& request) { logParts("getTransSchema()\n"); }
