// How the daemons take SIGINT and SIGTERM.
#pragma once

// Sets `handler` (or SIG_DFL / SIG_IGN) for `sig` with SIGINT and SIGTERM
// both held off while it runs: a second stop signal during the clean-up of
// the first waits until that clean-up is done. No SA_RESTART.
void installShutdownHandler(int sig, void (*handler)(int));
