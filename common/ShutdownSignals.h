// How the daemons take SIGINT and SIGTERM.
#pragma once

// Sets `handler` (or SIG_DFL / SIG_IGN) for `sig` with SIGINT and SIGTERM
// both held off while it runs: a second stop signal during the clean-up of
// the first waits until that clean-up is done. Interrupted system calls
// fail with EINTR unless `restartCalls` (SA_RESTART): a process whose stop
// only raises a flag, and that must not have an exchange with a peer cut
// short by it, asks for restarts. False when the handler could not be set.
bool installShutdownHandler(int sig, void (*handler)(int), bool restartCalls = false);
