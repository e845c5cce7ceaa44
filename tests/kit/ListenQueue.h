// How many connections wait in the accept queue of a local TCP listener,
// from /proc/net/tcp: the proof that a client has reached a daemon that
// does not accept (one stopped with SIGSTOP, say), which the client itself
// cannot tell from a daemon that serves slowly. And how many of its clients
// still wait for their connection to end: the proof that the daemon has
// answered or dropped a client that is itself held still.
#pragma once

namespace ListenQueue {

// Connections completed and not yet accepted on the IPv4 listener of
// `port` in this network namespace; -1 when no such listener exists.
int waiting(int port);

// Bytes that connections to local `port` have received and its daemon has
// not read yet, those waiting in the accept queue included.
int unreadBytes(int port);

// Connections to local `port` whose client end is still established: the
// daemon behind the port takes one off this count as soon as it answers,
// closes or resets it (or dies), whether or not the client has read it.
int openClients(int port);

}  // namespace ListenQueue
