/*
 * Builds instance file paths from an environment directory and a suffix, without touching the file
 * system.
 */
#include "InstanceFiles.h"

#include "EnvText.h"

namespace InstanceFiles {

namespace {

// An unset or empty variable yields a root path, e.g. "/x.log" for logFile("x"); only
// parameterFile() checks for that.
std::string inDirectory(const char* variable, const std::string& name) { return envText(variable) + "/" + name; }

}  // namespace

// No directory is added, so the pid file is relative to the working directory.
std::string pidFile(const std::string& instance) { return instance + kPidExt; }

std::string logFile(const std::string& name) { return inDirectory("D_EROR_LOGS", name + ".log"); }

std::string parameterFile(const std::string& instance) {
    if (envText("D_EROR_CONFIGDIR").empty()) return "";
    return inDirectory("D_EROR_CONFIGDIR", instance + ".cfg");
}

std::string openTransactionFile(const std::string& instance) { return inDirectory("D_EROR_TID", instance + ".tid"); }

std::string ownedFilesFile(const std::string& instance) { return inDirectory("D_EROR_TID", instance + ".files"); }

}  // namespace InstanceFiles
