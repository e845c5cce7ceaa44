// The engine daemon's orderly stop, asked by SIGINT or SIGTERM.
//
// The stop drains before it terminates: the daemon accepts no new request,
// lets the request children it has running finish their transactions
// (RequestChildren, until drainBoundSecs after the stop was asked), and
// only then sends "Terminate" to the servlets, which those transactions
// still call; each servlet gets terminateReplySecs to take the connection
// and as long to answer. So a stop ends within the drain bound plus twice
// that much per servlet that does not answer, however its peers behave and
// however often the signal is repeated: once the stop has begun its own
// waits the daemon holds further stop signals off.
//
// The handler does only what is safe inside a signal handler: it notes the
// time, raises the flag and shuts down the listening socket (an accept
// that waits returns, and every later one fails at once, so no request is
// taken from then on). On the connection the daemon serves itself, if any,
// it shuts down the reading side (the daemon stops waiting for a request or
// for the peer's next command) and cuts blocking sends: a reply whose send
// looked at the flag just before the signal came would otherwise block on
// a peer that reads nothing, interrupted by nothing. The reply in hand
// still goes out, within SocketObj::kStopSendSecs (the flag is the
// socket's stopFlag): a peer that reads nothing has its reply cut. The
// dispatcher sees the flag and returns; main then drains and terminates,
// outside the handler.
//
// Process-wide state, as signal dispositions are: one stop per process. A
// forked child that puts SIGINT and SIGTERM back to their defaults
// (becomeEngineChild) never raises its copy of the flag.
#pragma once

#include <csignal>
#include <ctime>

class EngineStop {
public:
    // How long the stop waits for the request children still running.
    static constexpr int drainBoundSecs = 10;
    // How long the stop waits for a servlet to take the connection, and
    // then for its answer to "Terminate".
    static constexpr int terminateReplySecs = 3;

    // Installs the handler for SIGINT and SIGTERM; system calls that it
    // interrupts fail with EINTR rather than restart.
    static void install();
    static bool requested() { return requested_ != 0; }
    // Milliseconds left of the drain bound, counted from the first stop
    // signal; 0 once it has passed. REQUIRES: requested().
    static int drainLeftMs();
    // For SocketObj::stopFlag: an accept or a read interrupted by the stop
    // gives up instead of trying again, and a send is given
    // SocketObj::kStopSendSecs to finish.
    static const volatile std::sig_atomic_t* flag() { return &requested_; }

    // The listening descriptor the handler shuts down; -1 for none. Set it
    // to -1 before the descriptor is closed.
    static void watchListener(int fd) { listenFd_ = fd; }

    // The connection the daemon serves itself (a request it reads, a reply
    // of its own, a synchronous exchange), whose reading side the handler
    // shuts down and whose blocking sends it cuts; -1 for none. Set it to
    // -1 before the descriptor is closed, and before a request child takes
    // the connection over: the cut stays on the socket that the child
    // shares. A stop asked before the watch is applied to `fd` at once.
    static void watchExchange(int fd);

private:
    static void onSignal(int);
    static void stopExchange(int fd);

    static volatile std::sig_atomic_t requested_;
    static timespec askedAt_;
    static volatile std::sig_atomic_t listenFd_;
    static volatile std::sig_atomic_t exchangeFd_;
};
