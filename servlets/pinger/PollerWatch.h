// The watch of one pinger poller: a sibling process, started by whoever
// starts the poller (the launcher or the daemon), that holds the poller's
// process descriptor. When the poller ends without having been asked to
// (killed, or ended by a failure inside it), the watch logs "poller ended
// unexpectedly: ..." and, one polling interval later, sends the daemon
// "Pinger Update" on the daemon's own port, so that the daemon starts a new
// poller on a fresh list exactly as the engine's update makes it do. It is
// a process of its own because the daemon waits in accept between requests
// and runs no servlet code until one arrives.
//
// A stop that is asked is never taken for an end: stopPoller ends the
// watch before it asks the poller to stop (see PollerControl).
//
// Across fork: the watch keeps only standard input, output and error and
// the poller's descriptor, takes the default action for every stop signal
// (the framework's handler would remove the daemon's semaphore sets), and
// ends with _exit.
#pragma once

#include <sys/types.h>

// Forks the watch of `poller`, which was forked by this process just now.
// `daemonPort` is the daemon's own port, `secs` the polling interval.
// Returns the watch's pid, or -1 (logged) when it cannot be forked: the
// poller then runs unwatched.
pid_t watchPoller(pid_t poller, int daemonPort, int secs);
