// The files of one servlet instance, each named by the instance name the
// engine assigned and an extension, so that a rule about them changes in
// one place (the framework's programs and the database connector alike):
//
//   "<instance>.pid"    working directory  the daemon's process id
//   "<instance>.log"    D_EROR_LOGS        the daemon's standard error
//   "<instance>.cfg"    D_EROR_CONFIGDIR   the stored parameters
//   "<instance>.tid"    D_EROR_TID         the open transactions
//   "<instance>.files"  D_EROR_TID         the files each open transaction owns
//
// REQUIRES: `instance` is a single safe file-name component (registration
// refuses any other name). Nothing here touches the file system.
#pragma once

#include <string>

namespace InstanceFiles {

constexpr const char* kPidExt = ".pid";

std::string pidFile(const std::string& instance);
// `name` in D_EROR_LOGS with ".log" added: the instance's log, or a log
// of a program's own (a poller's) named the same way.
std::string logFile(const std::string& name);
// Empty when D_EROR_CONFIGDIR is unset or empty: then there is no
// parameter file, rather than one in the root directory.
std::string parameterFile(const std::string& instance);
std::string openTransactionFile(const std::string& instance);
std::string ownedFilesFile(const std::string& instance);

}  // namespace InstanceFiles
