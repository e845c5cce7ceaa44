// The console's commands on failed transactions: listings of the failed
// transactions and of their saved phases, reading and rewriting one phase,
// removing a failed transaction, and running a saved phase again.
//
// They work directly on the phase files of the failed directory. Every
// sysTransId and sysPhaseNumber is checked to have the form the engine
// writes before it becomes part of a path.
#include "console/AsyncServiceCmds.h"

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

#include "console/EngineLink.h"
#include "model/EngineLog.h"
#include "NumberText.h"
#include "console/FailedTransStore.h"
#include "console/PhaseInfo.h"
#include "RequestKeys.h"
#include "model/SafeName.h"
#include "console/TransInfo.h"

namespace {

using RequestKeys::require;
using RequestKeys::valueOr;

std::string servletOf(const AsyncServiceCmds::Map& m) {
    return valueOr(m, "sysServlet", valueOr(m, "sysConnector", "No Name"));
}

// The id and phase of a request that names one saved phase, checked.
void phaseKeys(const AsyncServiceCmds::Map& request, std::string& id, std::string& phase) {
    require(request, "sysPhaseNumber", "Missing sysPhaseNumber parameter");
    require(request, "sysTransId", "Missing sysTransId parameter");
    id = request.at("sysTransId");
    phase = request.at("sysPhaseNumber");
    SafeName::requireTransId(id);
    SafeName::requirePhaseNumber(phase);
}

}  // namespace

void AsyncServiceCmds::listFailedTrans(Map& request) {
    FailedTransStore store = FailedTransStore::fromEnvironment();
    std::map<std::string, std::set<int>> failed;
    try {
        failed = store.listPhases();
    } catch (const std::exception& e) {
        engineLog(std::string(e.what()) + "\n");
        return;
    }

    std::map<std::string, TransInfo> found;
    for (const auto& [id, phases] : failed) {
        for (int phase : phases)
            engineLog(">>>>>>>>>>>>>>>>>>>>>>>>> TransId; " + id + "\n>>>>>>>>>>>>>>>>>>>>>>>>> Phase; " +
                      std::to_string(phase) + "\n");
        TransInfo info;
        info.phases = static_cast<int>(phases.size());
        // A transaction whose files cannot be read (removed meanwhile,
        // unreadable) is left out rather than ending the whole listing.
        try {
            if (phases.count(0)) {
                std::string path = store.phasePath(id, 0);
                engineLog("Opening >" + path + "<\n");
                Map first = store.readPhase(path);
                FailedTransStore::logPhase("----------------READ IN PHASE 0--------------", first);
                info.timeStamp = valueOr(first, "sysTimeStamp", "");
                info.model = valueOr(first, "sysTransName", "");
                info.clientId = valueOr(first, "sysClientId", "");
            }
            // The highest phase present is the last one saved, gaps or not.
            std::string path = store.phasePath(id, *phases.rbegin());
            engineLog("Trying to open >" + path + "<\n");
            Map last = store.readPhase(path);
            FailedTransStore::logPhase("----------------!!READ IN LAST SAVE-----------", last);
            info.servletName = servletOf(last);
            info.resultString = valueOr(last, "sysResultString", "No Message");
        } catch (const std::exception& e) {
            engineLog("listFailedTrans() - skipping transaction " + id + ": " + e.what() + "\n");
            continue;
        }
        found[id] = info;
    }

    int i = 0;
    for (const auto& [id, info] : found) {
        std::string n = std::to_string(i++);
        request["FailedTrans" + n] = id;
        request["TransPhase" + n] = std::to_string(info.phases);
        request["TransTimeStamp" + n] = info.timeStamp;
        request["TransModel" + n] = info.model;
        request["ClientId" + n] = info.clientId;
        request["ResultString" + n] = info.resultString;
        request["ServletName" + n] = info.servletName;
    }
}

void AsyncServiceCmds::listRecoveryPoints(Map& request) {
    require(request, "sysTransId", "Missing sysTransId in input data");
    require(request, "sysLastPhase", "Missing sysLastPhase in input data");
    const std::string id = request["sysTransId"];
    SafeName::requireTransId(id);
    long lastPhase = leadingNumber(request["sysLastPhase"]);
    if (lastPhase < 0 || lastPhase > 1000)
        throw std::runtime_error("Last save point requested is out of sensible range [1..1000]");

    FailedTransStore store = FailedTransStore::fromEnvironment();
    std::map<std::string, PhaseInfo> points;
    for (long n = 0; n <= lastPhase; ++n) {
        std::string path = store.phasePath(id, static_cast<int>(n));
        if (access(path.c_str(), R_OK) != 0) throw std::runtime_error("Cannot access persistence file " + path);
        engineLog("READING FROM " + path + "\n");
        Map phase = store.readPhase(path);
        FailedTransStore::logPhase("----------------READ IN----------------------", phase);
        PhaseInfo info;
        info.servletName = servletOf(phase);
        info.timeStamp = valueOr(phase, "sysTimeStamp", "");
        points[std::to_string(n)] = info;
    }

    int i = 0;
    for (const auto& [number, info] : points) {
        std::string n = std::to_string(i++);
        request["PhaseNumber" + n] = number;
        request["TransTimeStamp" + n] = info.timeStamp;
        request["FailedServlet" + n] = info.servletName;
    }
}

void AsyncServiceCmds::getPhaseData(Map& request) {
    std::string id, phase;
    phaseKeys(request, id, phase);
    FailedTransStore store = FailedTransStore::fromEnvironment();
    Map saved = store.readPhase(store.phasePath(id, phase));
    int i = 0;
    for (const auto& [key, value] : saved) {
        std::string n = std::to_string(i++);
        request["sysParameter" + n] = key;
        request["sysValue" + n] = value;
    }
}

void AsyncServiceCmds::setPhaseData(Map& request) {
    engineLog("setPhaseData()\n");
    std::string id, phase;
    phaseKeys(request, id, phase);
    Map pairs;
    for (int i = 0; request.count("ParamName" + std::to_string(i)); ++i) {
        std::string n = std::to_string(i);
        pairs[request["ParamName" + n]] = valueOr(request, "ParamValue" + n, "");
    }
    FailedTransStore::fromEnvironment().writePhase(id, phase, pairs);
}

void AsyncServiceCmds::deleteFailedTrans(Map& request) {
    engineLog("deleteFailedTrans()\n");
    require(request, "sysTransId", "Missing sysTransId parameter");
    SafeName::requireTransId(request["sysTransId"]);
    FailedTransStore::fromEnvironment().removeTransaction(request["sysTransId"]);
}

void AsyncServiceCmds::runRecovery(Map& request) {
    engineLog("runRecovery()\n");
    require(request, "sysTransId", "Missing sysTransId parameter");
    require(request, "sysPhaseNumber", "Missing sysPhaseNumber parameter");
    const std::string id = request["sysTransId"];
    const std::string phase = request["sysPhaseNumber"];
    SafeName::requireTransId(id);
    SafeName::requirePhaseNumber(phase);

    FailedTransStore store = FailedTransStore::fromEnvironment();
    // Held until the re-run has answered and its files are gone: a second
    // re-run of the same transaction meanwhile (a double click) fails
    // instead of running the business transaction twice.
    auto lock = store.lockForRerun(id, phase);
    Map rerun = store.readPhase(store.phasePath(id, phase));
    // Only transactions run again: a saved command (one edited into "Run
    // Recovery" would re-run itself without end) is refused.
    if (rerun.count("sysRequest"))
        throw std::runtime_error("runRecovery() - phase " + phase + " of " + id +
                                 " is not a transaction request: it carries sysRequest");
    if (!rerun.count("sysTransName"))
        throw std::runtime_error("runRecovery() - phase " + phase + " of " + id +
                                 " is not a transaction request: it has no sysTransName");
    rerun["sysReply"] = "True";
    rerun.erase("sysResultStatus");
    rerun.erase("sysResultString");
    // The run state is the engine's own; a halted state saved with the
    // failure must not be presented to the engine as if it had set it.
    rerun.erase("sysEngineState");

    if (!EngineLink::exchange(rerun))
        throw std::runtime_error("runRecovery() - cannot reach the engine at " + EngineLink::address());

    request["sysResultStatus"] = valueOr(rerun, "sysResultStatus", "");
    if (rerun.count("sysResultString")) request["sysResultString"] = rerun["sysResultString"];
    if (request["sysResultStatus"] != "0") return;

    int i = 0;
    for (const auto& [key, value] : rerun) {
        std::string n = std::to_string(i++);
        request["sysParameter" + n] = key;
        request["sysValue" + n] = value;
    }
    // The re-run has succeeded: a failed clean-up is reported beside the
    // success, never as a failure of the re-run.
    Map cleanUp = {{"sysTransId", id}};
    try {
        deleteFailedTrans(cleanUp);
    } catch (const std::exception& e) {
        request["sysResultString"] = e.what();
    }
}
