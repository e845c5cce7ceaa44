// The pinger's side of its one poller child: the shared flag of the stop
// handshake and the poller's ChildProcess, through whose process
// descriptor a poller that does not answer the handshake is still stopped,
// and one that ends without being asked is noticed.
//
// pollerRunStatus is true while a poller is meant to run: the servlet sets
// it before starting a poller and clears it to ask for a stop; the poller
// acknowledges by setting it true and ending, and stopPoller clears it
// again. The flag's semaphore carries undo, so a poller killed inside the
// flag's critical section does not leave it taken.
//
// Used by the launcher and the daemon: the daemon holds the ChildProcess
// of the first poller, which the launcher started, as a copy made by its
// fork. The poller uses only the flag. It does not end with its daemon:
// a SIGTERM ends the daemon alone, and the poller stops only on the
// handshake or a signal of its own. The flag's semaphore set is removed by
// Servlet::finish.
#pragma once

#include <functional>
#include <sys/types.h>

#include "SharedBool.h"

// Built on first use; the Servlet constructor uses it first, before any
// fork. Throws the SharedBool's failure.
SharedBool& pollerRunStatus();

// Sets the flag and starts `body` as the poller child, which by then takes
// the default action for every stop signal (the framework's handler would
// remove the semaphore sets that the daemon still uses) and holds no
// descriptor but standard input, output and error (the listening socket
// or the connection being served would stay open after the daemon closed
// them). The child ends with status 0 once `body` returns (`body` handles
// its own failures). Returns its
// pid, or -1 when it could not be forked (the flag is then false again).
pid_t startPollerChild(const std::function<void()>& body);

// Asks the poller to stop and waits (at most pollerStopSecs) for its
// acknowledgement or its end; a poller still running then is killed.
// Leaves the flag false and no poller running.
void stopPoller();

// The pid of the poller last started, once, when it has ended without
// having been asked to stop (killed, or a failure inside it); else 0.
pid_t pollerEndedUnasked();

constexpr int pollerStopSecs = 10;
