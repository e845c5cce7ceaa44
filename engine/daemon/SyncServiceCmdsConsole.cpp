// The console's synchronous commands on the engine's settings and models:
// console parameters and their store, the persistent flag of an instance,
// and the transaction table (install, upload, reload, suspend, activate,
// delete).
//
// Every change is made whole or not at all: the store is written before
// the engine's state changes, an uploaded file is renamed into place only
// when written completely, and a table is parsed into a copy that replaces
// the current one only when the parse succeeded. The current table is
// replaced in place, so the dispatcher and these commands keep sharing it.
#include "daemon/SyncServiceCmds.h"

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

#include "model/EngineFiles.h"
#include "model/EngineLog.h"
#include "NumberText.h"
#include "PersistStream.h"
#include "RequestKeys.h"
#include "model/SafeName.h"
#include "model/SpecDirectory.h"
#include "model/SpecFileWriter.h"
#include "NameChecks.h"

namespace {

typedef SyncServiceCmds::Map Map;

using RequestKeys::require;

// The console parameters of the engine state, changed here as a set and
// put back only once the store holds them.
struct ConsoleSettings {
    bool useEncryption, transactionMode, auditTrail, restartConnectors, alarm, emailOnFailure, haltOnfailure;
    std::string emailAddress;
    int numbOfFailures;

    explicit ConsoleSettings(const EngineInfo& e)
        : useEncryption(e.useEncryption),
          transactionMode(e.transactionMode),
          auditTrail(e.auditTrail),
          restartConnectors(e.restartConnectors),
          alarm(e.alarm),
          emailOnFailure(e.emailOnFailure),
          haltOnfailure(e.haltOnfailure),
          emailAddress(e.emailAddress),
          numbOfFailures(e.numbOfFailures) {}

    void applyTo(EngineInfo& e) const {
        e.useEncryption = useEncryption;
        e.transactionMode = transactionMode;
        e.auditTrail = auditTrail;
        e.restartConnectors = restartConnectors;
        e.alarm = alarm;
        e.emailOnFailure = emailOnFailure;
        e.haltOnfailure = haltOnfailure;
        e.emailAddress = emailAddress;
        e.numbOfFailures = numbOfFailures;
    }

    // The store: keys of an older engine stay, the eight of today are
    // rewritten. "Alarm" is not stored.
    Map store(Map params) const {
        auto text = [](bool b) { return std::string(b ? "true" : "false"); };
        params["useEncryption"] = text(useEncryption);
        params["transactionMode"] = text(transactionMode);
        params["auditTrail"] = text(auditTrail);
        params["restartConnectors"] = text(restartConnectors);
        params["emailOnFailure"] = text(emailOnFailure);
        params["haltOnfailure"] = text(haltOnfailure);
        params["emailAddress"] = emailAddress;
        params["numbOfFailures"] = std::to_string(numbOfFailures);
        return params;
    }
};

// An address the mail command would not take is never stored.
void requireMailAddress(const std::string& address) {
    if (!acceptableMailAddress(address))
        throw std::runtime_error(
            "ERR: setConsoleParam() - refused EMail address: it begins with '-' or holds "
            "control characters");
}

std::string withoutCarriageReturns(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (!SyncServiceCmds::iscret(c)) out += c;
    return out;
}

std::string specDirectory() {
    if (!EngineFiles::specDirSet()) throw std::runtime_error("ERR: D_EROR_TRANSSPECDIR not set");
    return EngineFiles::specDir();
}

FuncSpec& findModel(TransSpec& spec, const Map& request) {
    require(request, "sysModelName", "Missing sysModelName parameter");
    const std::string& name = request.at("sysModelName");
    auto it = spec.transactions.find(name);
    if (it == spec.transactions.end()) throw std::runtime_error("Cannot find " + name + " in transaction spec");
    return it->second;
}

}  // namespace

void SyncServiceCmds::setConsoleParam(Map& request) {
    require(request, "sysValue", "ERR: Missing sysValue parameter for 'Set Spec' command.");
    require(request, "sysParam", "ERR: Missing sysParam parameter for 'Set Spec' command.");
    const std::string param = request["sysParam"];
    const std::string value = request["sysValue"];
    const bool on = value == "True";

    ConsoleSettings next(info);
    if (param == "Encryption")
        next.useEncryption = on;
    else if (param == "Transaction Mode")
        next.transactionMode = on;
    else if (param == "Audit")
        next.auditTrail = on;
    else if (param == "Re-start Connectors")
        next.restartConnectors = on;
    else if (param == "Alarm")
        next.alarm = on;
    else if (param == "Email On Failure")
        next.emailOnFailure = on;
    else if (param == "EMail") {
        requireMailAddress(value);
        next.emailAddress = value;
    } else if (param == "Halt On Failure") {
        next.haltOnfailure = on;
        auto limit = request.find("sysNumbOfFailures");
        next.numbOfFailures = limit == request.end() ? 0 : leadingNumber(limit->second);
    }

    Map params = next.store(info.consoleParams);
    PersistStream out(info.consoleParamFile, std::ios::out);
    out << params;
    out.close();
    info.consoleParams = params;
    next.applyTo(info);
}

void SyncServiceCmds::setPersistence(Map& request) {
    require(request, "sysServletName", "ERR: Missing sysServletName parameter");
    auto value = request.find("sysValue");
    if (value == request.end() || (value->second != "True" && value->second != "False"))
        throw std::runtime_error("ERR: Missing sysValue parameter or its value is not True | False");
    FullServletName name = info.getServletName(request["sysServletName"]);
    info.hosts[name.hostName].types[name.typeName].instances[name.instanceName].persistent = value->second == "True";
}

void SyncServiceCmds::install(Map& request) {
    require(request, "sysFileName", "ERR: Missing sysFileName parameter");
    const std::string file = request["sysFileName"];
    SafeName::requireSpecFileName(file);

    std::string found = "----------------------------TRANS FOUND---------------\n";
    for (const auto& entry : spec->transactions) found += "Transaction name found: " + entry.first + "\n";
    engineLog(found);

    TransSpec candidate = *spec;
    const bool replacing = candidate.transactions.erase(file) > 0;
    engineLog((replacing ? "Replacing transaction " : "Adding transaction ") + file + "\n");
    try {
        candidate.installTrans(file);
    } catch (const std::exception& e) {
        engineLog(std::string(replacing ? "EXCEPTION! replacing transaction" : "EXCEPTION! adding transaction") + "\n" +
                  e.what() + "\n");
        throw std::runtime_error(e.what());
    }
    *spec = candidate;
}

void SyncServiceCmds::registerTransaction(Map& request) {
    require(request, "sysFileName", "ERR: Missing sysFileName parameter");
    const std::string file = request["sysFileName"];
    SafeName::requireSpecFileName(file);
    if (!request.count("sysLine0") && !request.count("sysData"))
        throw std::runtime_error("ERR: Missing sysLine0 | sysDate parameter - no data?");

    std::string text;
    if (request.count("sysData")) {
        text = withoutCarriageReturns(request["sysData"]) + "\n";
    } else {
        for (int i = 0;; ++i) {
            auto line = request.find("sysTextLine" + std::to_string(i));
            if (line == request.end()) break;
            text += withoutCarriageReturns(line->second);
        }
    }
    // Checked before it is stored, as the next start will take it: a file
    // that would not parse, or whose servlets clash with the other files'
    // plan, would otherwise stop the engine's next start.
    TransSpec candidate = *spec;
    candidate.installText(file, text);
    const std::string dir = specDirectory();
    if (EngineFiles::isSpecFile(file)) SpecDirectory::checkNextStart(dir, info.basePort, file, text);
    SpecFileWriter::write(dir, file, text);
    if (request.count("sysInstall") && request["sysInstall"] == "True") *spec = candidate;
}

void SyncServiceCmds::reloadTransactions(Map& request) {
    require(request, "sysFileName", "ERR: Missing sysFileName parameter");
    const std::string file = request["sysFileName"];
    SafeName::requireSpecFileName(file);

    const int stateBefore = info.engineState;
    info.engineState = 1;
    sleep(1);
    try {
        TransSpec fresh(file);
        *spec = fresh;
    } catch (const std::exception& e) {
        engineLog(std::string(e.what()) + "\n");
        info.engineState = stateBefore;
        throw std::runtime_error("ERR: while trying to parse the cmd file reverted to old Transaction Spec");
    }
    info.engineState = 0;
}

void SyncServiceCmds::suspendModel(Map& request) {
    engineLog("suspendModel()\n");
    findModel(*spec, request).suspended = 1;
}

void SyncServiceCmds::activateModel(Map& request) {
    engineLog("activateModel()\n");
    findModel(*spec, request).suspended = 0;
}

void SyncServiceCmds::deleteModel(Map& request) {
    engineLog("deleteModel()\n");
    findModel(*spec, request);
    spec->transactions.erase(request["sysModelName"]);
}
