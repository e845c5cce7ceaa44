// Checks of texts that peers send and that become file names or command
// arguments, shared by the engine and the servlet framework so that both
// sides refuse the same texts.
#pragma once

#include <string>

// True for a single file-name component made of letters, digits, "_", "-"
// and "." that is neither "." nor "..": an instance name names the
// instance's files (pid, log, parameters, open transactions).
bool safeInstanceName(const std::string& name);

// False for an address that looks like an option (begins with "-") or holds
// control characters: the alert address reaches the mail command as an
// argument.
bool acceptableMailAddress(const std::string& address);
