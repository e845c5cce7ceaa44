#include "model/SafeName.h"

#include <stdexcept>

#include "model/EngineFiles.h"

namespace {

bool allDigits(const std::string& s, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

}  // namespace

bool SafeName::isSpecFileName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    return !EngineFiles::isEngineFile(name);
}

bool SafeName::isTransId(const std::string& id) {
    if (id.empty()) return true;
    size_t dash = id.find('-');
    return dash != std::string::npos && allDigits(id, 0, dash) && allDigits(id, dash + 1, id.size());
}

bool SafeName::isPhaseNumber(const std::string& phase) {
    // At most nine digits, so that every accepted number is an int.
    if (phase.size() > 9 || !allDigits(phase, 0, phase.size())) return false;
    return phase == "0" || phase[0] != '0';
}

void SafeName::requireSpecFileName(const std::string& name) {
    if (!isSpecFileName(name))
        throw std::runtime_error("ERR: sysFileName must name a file of its own directly inside the "
                                 "specification directory: >" + name + "<");
}

void SafeName::requireTransId(const std::string& id) {
    if (!isTransId(id)) throw std::runtime_error("ERR: sysTransId is not a transaction id: >" + id + "<");
}

void SafeName::requirePhaseNumber(const std::string& phase) {
    if (!isPhaseNumber(phase))
        throw std::runtime_error("ERR: sysPhaseNumber is not a phase number: >" + phase + "<");
}
