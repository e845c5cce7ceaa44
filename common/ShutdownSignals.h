// How the daemons take SIGINT and SIGTERM, the two signals that stop them.
#pragma once

#include <csignal>

// Sets `handler` (or SIG_DFL / SIG_IGN) for `sig` with SIGINT and SIGTERM
// both held off while it runs: a second stop signal during the clean-up of
// the first waits until that clean-up is done. Interrupted system calls
// fail with EINTR unless `restartCalls` (SA_RESTART): a process whose stop
// only raises a flag, and that must not have an exchange with a peer cut
// short by it, asks for restarts. False when the handler could not be set.
bool installShutdownHandler(int sig, void (*handler)(int), bool restartCalls = false);

// SIGINT and SIGTERM.
sigset_t stopSignalSet();
// Holds SIGINT and SIGTERM (blocks them: one sent now stays pending) until
// the mask is set back; returns the mask as it was before. For a fork whose
// child must not take a stop before its own handler is in place.
sigset_t holdStopSignals();
