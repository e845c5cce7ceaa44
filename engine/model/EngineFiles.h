// Every file the engine owns, named in one place, so that a rule about one
// of them (where it lives, what its name looks like, who may replace it)
// changes here only.
//
// Working directory: the pid file, the console parameter store and the
// failure-mail script. D_EROR_LOGS: the log. D_EROR_TRANSSPECDIR: the
// specification files (a name holding ".trs"); it may be the working
// directory itself, so an upload must never take one of the engine's own
// names there. D_EROR_PERSISTDIR: one phase file per saved phase of a
// transaction, "<id>-<phase>.prs", in InProgress while it runs, then in
// AuditTrail or Failed; beside those directories the id reserve, the count
// up to which the engine may have handed out transaction ids.
//
// The engine's environment variables that name directories are read here
// and nowhere else in the engine. Pure functions of their arguments and the
// environment; safe in any process.
#pragma once

#include <string>

namespace EngineFiles {

// The engine's own files. The log lives in D_EROR_LOGS, the others in the
// working directory.
extern const char* const kPidFile;        // "engine.pid"
extern const char* const kConsoleParams;  // "ConsoleParameters"
extern const char* const kMailScript;     // "#mailshot"
extern const char* const kLogFile;        // "engine.log"

// True for every name above: a file by that name in the specification
// directory may be the engine's own.
bool isEngineFile(const std::string& name);

// A name the start-up reads as a specification file.
bool isSpecFile(const std::string& name);

// The directories of the persistence tree a phase file passes through.
enum class PhaseArea { InProgress, Failed, AuditTrail };

// "InProgress", "Failed" or "AuditTrail", as the directory is named.
std::string areaName(PhaseArea area);
// <persistDir>/<area>/, with the trailing slash.
std::string areaDir(const std::string& persistDir, PhaseArea area);

// "<id>-<phase>.prs"; `phase` is taken as it comes.
std::string phaseFileName(const std::string& id, const std::string& phase);
std::string phaseFileName(const std::string& id, int phase);
// areaDir + phaseFileName.
std::string phasePath(const std::string& persistDir, PhaseArea area, const std::string& id, int phase);

// A transaction id as the engine writes it: the count and the process id
// joined by "-" (both decimal), or empty for a request refused before it
// had an id.
bool isTransId(const std::string& id);
// A phase number as the engine writes it: decimal without leading zeros, at
// most nine digits (so every accepted number is an int).
bool isPhaseNumber(const std::string& phase);

// <persistDir>/TransIdReserve.
std::string idReservePath(const std::string& persistDir);

// Splits a phase file name into its id and phase. False, leaving both
// alone, unless the name is exactly the form the engine writes: an id as
// isTransId accepts it (the empty id included), "-", a phase number as
// isPhaseNumber accepts it, ".prs".
bool parsePhaseFileName(const std::string& name, std::string& id, int& phase);

// D_EROR_PERSISTDIR, D_EROR_TRANSSPECDIR, D_EROR_LOGS; "" when unset.
std::string persistDir();
std::string specDir();
std::string logDir();
// False when D_EROR_TRANSSPECDIR is not set at all (an empty value is set).
bool specDirSet();

}  // namespace EngineFiles
