// The pinger's side of its one poller child: the shared flag of the stop
// handshake, the process descriptor through which a poller that does not
// answer it is still stopped, and that of the poller's watch (PollerWatch).
//
// pollerRunStatus is true while a poller is meant to run: the servlet sets
// it before forking a poller and clears it to ask for a stop; the poller
// acknowledges by setting it true and ending, and stopPoller clears it
// again. The flag's semaphore carries undo, so a poller killed inside the
// flag's critical section does not leave it taken.
//
// Used by the launcher and the daemon (the daemon inherits the launcher's
// descriptors of the first poller and its watch, which are its siblings);
// the poller and its watch use only the flag and leaveDaemon().
// The flag's semaphore set is removed by Servlet::finish.
#pragma once

#include <sys/types.h>

#include "SharedBool.h"

// Built on first use; the Servlet constructor uses it first, before any
// fork. Throws the SharedBool's failure.
SharedBool& pollerRunStatus();

// Records the poller just forked and its watch (-1: none). REQUIRES:
// called by their parent at once.
void pollerStarted(pid_t poller, pid_t watch);

// Ends the poller's watch first, so that the end that follows is never
// taken for an unexpected one; then asks the poller to stop and waits (at
// most pollerStopSecs) for its acknowledgement or its end; a poller still
// running then is killed. Leaves the flag false and neither running.
void stopPoller();

// The first step of a poller and of its watch: a stop signal takes its
// default action (the framework's handler would remove the semaphore sets
// that the daemon still uses), and no descriptor of the daemon is kept (the
// listening socket, the connection being served, the process descriptors:
// holding them would keep the port and the peer's connection open after
// the daemon closed them).
void leaveDaemon();

constexpr int pollerStopSecs = 10;
