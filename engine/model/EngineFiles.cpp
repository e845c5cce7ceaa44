/*
 * Builds, checks and parses the names of the engine's files. It covers the fixed names of its own
 * files, the area directories of the persistence tree and "<id>-<phase>.prs" phase file names, and
 * reads the directory variables from the environment. parsePhaseFileName accepts a name only when
 * isTransId and isPhaseNumber both accept its halves, and both of those go through allDigits.
 */
#include "model/EngineFiles.h"

#include <cstdlib>

#include "EnvText.h"

namespace EngineFiles {

const char* const kPidFile = "engine.pid";
const char* const kConsoleParams = "ConsoleParameters";
const char* const kMailScript = "#mailshot";
const char* const kLogFile = "engine.log";

namespace {

const std::string kPhaseExt = ".prs";

// An empty range is false, so an id such as "12-" or an empty phase is refused.
bool allDigits(const std::string& s, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

}  // namespace

bool isEngineFile(const std::string& name) {
    for (const char* own : {kConsoleParams, kPidFile, kMailScript, kLogFile})
        if (name == own) return true;
    return false;
}

// Matches ".trs" anywhere in the name, so "a.trs.bak" counts as a specification file too.
bool isSpecFile(const std::string& name) { return name.find(".trs") != std::string::npos; }

std::string areaName(PhaseArea area) {
    switch (area) {
    case PhaseArea::InProgress:
        return "InProgress";
    case PhaseArea::Failed:
        return "Failed";
    case PhaseArea::AuditTrail:
        return "AuditTrail";
    }
    return "";
}

std::string areaDir(const std::string& persistDir, PhaseArea area) { return persistDir + "/" + areaName(area) + "/"; }

std::string phaseFileName(const std::string& id, const std::string& phase) { return id + "-" + phase + kPhaseExt; }

std::string phaseFileName(const std::string& id, int phase) { return phaseFileName(id, std::to_string(phase)); }

std::string phasePath(const std::string& persistDir, PhaseArea area, const std::string& id, int phase) {
    return areaDir(persistDir, area) + phaseFileName(id, phase);
}

std::string idReservePath(const std::string& persistDir) { return persistDir + "/TransIdReserve"; }

bool isTransId(const std::string& id) {
    if (id.empty()) return true;
    size_t dash = id.find('-');
    // Only the first dash splits, so "12-34-5" fails because "34-5" is not all digits.
    return dash != std::string::npos && allDigits(id, 0, dash) && allDigits(id, dash + 1, id.size());
}

bool isPhaseNumber(const std::string& phase) {
    if (phase.size() > 9 || !allDigits(phase, 0, phase.size())) return false;
    // Example: "0" and "17" pass, while "017" and "" fail.
    return phase == "0" || phase[0] != '0';
}

bool parsePhaseFileName(const std::string& name, std::string& id, int& phase) {
    if (name.size() <= kPhaseExt.size() ||
        name.compare(name.size() - kPhaseExt.size(), kPhaseExt.size(), kPhaseExt) != 0)
        return false;
    std::string stem = name.substr(0, name.size() - kPhaseExt.size());
    // The last dash is the separator because the id holds a dash of its own: "12-345-7.prs" gives
    // id "12-345" and phase 7, and "-3.prs" gives the empty id and phase 3.
    size_t dash = stem.rfind('-');
    if (dash == std::string::npos) return false;
    std::string number = stem.substr(dash + 1);
    std::string transId = stem.substr(0, dash);
    if (!isPhaseNumber(number) || !isTransId(transId)) return false;
    id = transId;
    phase = std::atoi(number.c_str());
    return true;
}

std::string persistDir() { return envText("D_EROR_PERSISTDIR"); }
std::string specDir() { return envText("D_EROR_TRANSSPECDIR"); }
std::string logDir() { return envText("D_EROR_LOGS"); }
// Tests presence with getenv because specDir returns "" both when the variable is unset and when
// it is empty.
bool specDirSet() { return std::getenv("D_EROR_TRANSSPECDIR") != nullptr; }

}  // namespace EngineFiles
