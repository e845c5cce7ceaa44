/*
 * Checks names taken from console requests before they become file paths, and throws a
 * runtime_error that quotes the refused text between > and <.
 */
#include "model/SafeName.h"

#include <stdexcept>

#include "model/EngineFiles.h"

bool SafeName::isSpecFileName(const std::string& name) {
    // With every "/" refused, the name stays a single component, so it cannot be an absolute path
    // or reach outside the directory.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    return !EngineFiles::isEngineFile(name);
}

void SafeName::requireSpecFileName(const std::string& name) {
    if (!isSpecFileName(name))
        throw std::runtime_error(
            "ERR: sysFileName must name a file of its own directly inside the "
            "specification directory: >" +
            name + "<");
}

void SafeName::requireTransId(const std::string& id) {
    if (!EngineFiles::isTransId(id)) throw std::runtime_error("ERR: sysTransId is not a transaction id: >" + id + "<");
}

void SafeName::requirePhaseNumber(const std::string& phase) {
    if (!EngineFiles::isPhaseNumber(phase))
        throw std::runtime_error("ERR: sysPhaseNumber is not a phase number: >" + phase + "<");
}
