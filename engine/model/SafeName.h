// Checks of the texts that console requests turn into file names.
//
// A specification file name is used as one component inside
// D_EROR_TRANSSPECDIR, which may be the engine's own working directory; so
// besides "/" it must not be "", "." or "..", nor the name of a file that
// the engine itself owns there (EngineFiles::isEngineFile): an upload must
// never replace, say, the mail script the engine runs through the shell.
//
// Transaction ids and phase numbers are accepted only in the form the
// engine writes them (EngineFiles::isTransId, EngineFiles::isPhaseNumber).
//
// Pure functions; no state.
#pragma once

#include <string>

class SafeName {
public:
    static bool isSpecFileName(const std::string& name);

    // Throw std::runtime_error naming the refused value and the key it came in.
    static void requireSpecFileName(const std::string& name);
    static void requireTransId(const std::string& id);
    static void requirePhaseNumber(const std::string& phase);
};
