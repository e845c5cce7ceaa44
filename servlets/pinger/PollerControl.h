// The pinger's side of its one poller child: the shared flag of the stop
// handshake and the process descriptor through which a poller that does
// not answer it is still stopped.
//
// pollerRunStatus is true while a poller is meant to run: the servlet sets
// it before forking a poller and clears it to ask for a stop; the poller
// acknowledges by setting it true and ending, and stopPoller clears it
// again. The flag's semaphore carries undo, so a poller killed inside the
// flag's critical section does not leave it taken.
//
// Used only by the launcher and the daemon (the daemon inherits the
// launcher's descriptor of the first poller, which is its sibling).
// The flag's semaphore set is removed by Servlet::finish.
#pragma once

#include <sys/types.h>

#include "SharedBool.h"

// Built on first use; the Servlet constructor uses it first, before any
// fork. Throws the SharedBool's failure.
SharedBool& pollerRunStatus();

// Records the poller just forked. REQUIRES: called by its parent at once.
void pollerStarted(pid_t pid);

// Asks the poller to stop and waits (at most pollerStopSecs) for its
// acknowledgement or its end; a poller still running then is killed.
// Leaves the flag false and no poller running.
void stopPoller();

constexpr int pollerStopSecs = 10;
