// How many connections wait in the accept queue of a local TCP listener,
// from /proc/net/tcp: the proof that a client has reached a daemon that
// does not accept (one stopped with SIGSTOP, say), which the client itself
// cannot tell from a daemon that serves slowly.
#pragma once

namespace ListenQueue {

// Connections completed and not yet accepted on the IPv4 listener of
// `port` in this network namespace; -1 when no such listener exists.
int waiting(int port);

}  // namespace ListenQueue
