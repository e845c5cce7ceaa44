#include "model/EngineFiles.h"

#include <cstdlib>

#include "EnvText.h"
#include "model/SafeName.h"

namespace EngineFiles {

const char* const kPidFile = "engine.pid";
const char* const kConsoleParams = "ConsoleParameters";
const char* const kMailScript = "#mailshot";
const char* const kLogFile = "engine.log";

namespace {

const std::string kPhaseExt = ".prs";

}  // namespace

bool isEngineFile(const std::string& name) {
    for (const char* own : {kConsoleParams, kPidFile, kMailScript, kLogFile})
        if (name == own) return true;
    return false;
}

bool isSpecFile(const std::string& name) { return name.find(".trs") != std::string::npos; }

std::string areaName(PhaseArea area) {
    switch (area) {
    case PhaseArea::InProgress: return "InProgress";
    case PhaseArea::Failed: return "Failed";
    case PhaseArea::AuditTrail: return "AuditTrail";
    }
    return "";
}

std::string areaDir(const std::string& persistDir, PhaseArea area) {
    return persistDir + "/" + areaName(area) + "/";
}

std::string phaseFileName(const std::string& id, const std::string& phase) { return id + "-" + phase + kPhaseExt; }

std::string phaseFileName(const std::string& id, int phase) { return phaseFileName(id, std::to_string(phase)); }

std::string phasePath(const std::string& persistDir, PhaseArea area, const std::string& id, int phase) {
    return areaDir(persistDir, area) + phaseFileName(id, phase);
}

bool parsePhaseFileName(const std::string& name, std::string& id, int& phase) {
    if (name.size() <= kPhaseExt.size() ||
        name.compare(name.size() - kPhaseExt.size(), kPhaseExt.size(), kPhaseExt) != 0)
        return false;
    std::string stem = name.substr(0, name.size() - kPhaseExt.size());
    size_t dash = stem.rfind('-');
    if (dash == std::string::npos) return false;
    std::string number = stem.substr(dash + 1);
    std::string transId = stem.substr(0, dash);
    if (!SafeName::isPhaseNumber(number) || !SafeName::isTransId(transId)) return false;
    id = transId;
    phase = std::atoi(number.c_str());
    return true;
}

std::string persistDir() { return envText("D_EROR_PERSISTDIR"); }
std::string specDir() { return envText("D_EROR_TRANSSPECDIR"); }
std::string logDir() { return envText("D_EROR_LOGS"); }
bool specDirSet() { return std::getenv("D_EROR_TRANSSPECDIR") != nullptr; }

}  // namespace EngineFiles
