// The specification files the engine loads when it starts, and the check
// that an upload passes so that the next start still succeeds.
//
// A start lists D_EROR_TRANSSPECDIR in byte order of the names and
// installs every name holding ".trs" from the last to the first, so that a
// transaction defined in two files keeps the definition of the file that
// sorts first; then it plans the servlets of the whole table
// (TransSpec::getServletList). Both steps live here, once, for the start
// and for the check.
//
// Pure functions of their arguments and the directory; they log what the
// parser and the plan log. Throw std::runtime_error with the failing
// step's message (installAll: the parser's).
#pragma once

#include <string>
#include <vector>

#include "model/TransSpec.h"

class SpecDirectory {
public:
    // Every entry of `dir`, in byte order. Throws "scandir: <error>".
    static std::vector<std::string> list(const std::string& dir);

    // Installs the specification files among `names` (sorted) into `spec`
    // as a start does. The file `uploadName`, when one of them, is taken
    // from `uploadText` instead of the disk.
    static void installAll(TransSpec& spec, const std::vector<std::string>& names, const std::string& uploadName = "",
                           const std::string& uploadText = "");

    // What the next start would do with `text` stored as `name` in `dir`:
    // parses every specification file with the upload in place and plans
    // their servlets from `basePort`. Throws what that start would fail
    // with; changes nothing.
    static void checkNextStart(const std::string& dir, int basePort, const std::string& name, const std::string& text);
};
