// The one request/reply client of the system: every exchange with a peer
// (engine, servlet, node controller, pinger) goes through it.
//
// One exchange: connect (with an optional number of attempts and a pause
// between them), send one map, read one reply, close. Nothing outlives the
// call: each exchange opens and closes its own connection, so a client is a
// plain value that is safe to copy and to use in any process, before or
// after a fork.
//
// What a reply means is decided once, here, by the caller's rule:
//   - `NoConnection`: no connection could be made; the map is unchanged.
//   - `Closed`: the peer took the whole request and closed the connection
//     in order before any byte of a reply; the map is empty. Some peers
//     answer so by design (the database connector's brackets).
//   - `Broken`: the exchange broke: the request could not be sent whole,
//     the connection was reset or failed, the read deadline passed, the
//     stop flag was raised, or the reply was cut short or refused. Whether
//     the peer did the work is unknown; the map holds what arrived,
//     usually nothing.
//   - `Replied`: a whole reply, possibly empty, replaced the map.
// `answered()` says whether a reply counts as given: an empty reply and a
// connection closed without one count as the caller's EmptyReply rule
// says; a broken exchange never counts. `succeeded()` adds the peer's
// verdict: an answer counts as failed only when its sysResultStatus is
// "-1".
//
// Failures: a host that cannot be resolved throws std::runtime_error with
// the socket's message; everything else is reported by the outcome. A
// connect that fails writes the socket's "No server to connect to!" line to
// standard error once per exchange, so every caller leaves the same trace.
#pragma once

#include <csignal>
#include <functional>
#include <map>
#include <string>

class PeerClient {
public:
    typedef std::map<std::string, std::string> Map;

    enum class Outcome { NoConnection, Closed, Broken, Replied };
    // How the caller reads an empty reply or a connection closed without one.
    enum class EmptyReply { Success, Failure };

    PeerClient(std::string host, int port);

    // Tries to connect `attempts` times in all (0: for as long as the
    // beforeRetry step allows), `pauseSecs` apart.
    PeerClient& retry(int attempts, int pauseSecs);
    // Runs after each failed connect that is to be tried again, before the
    // pause: it logs the miss in the caller's words, and returning false
    // gives up (the outcome is NoConnection).
    PeerClient& beforeRetry(std::function<bool()> step);
    // Bounds both waits of an exchange by `secs` seconds: a connect attempt
    // not made within them fails as a refused one does (NoConnection once
    // no attempt is left), and a read of the reply that receives nothing
    // for that long gives up (Broken). 0, the default: a connect waits as
    // long as the kernel tries (about two minutes for a host that drops
    // it), and reads wait until the peer answers or closes.
    PeerClient& readDeadline(int secs);
    // A flag raised by a signal handler (installed without SA_RESTART): a
    // connect or read interrupted while it is set gives up at once.
    PeerClient& stopWhen(const volatile std::sig_atomic_t* flag);

    // Sends `m`, clears it and reads the reply into it.
    Outcome exchange(Map& m) const;
    // Sends `m` and closes without waiting for a reply: Replied once it
    // left whole, Broken when it could not.
    Outcome send(const Map& m) const;

    // The outcome read by the caller's rule (see above).
    static bool answered(Outcome outcome, const Map& reply, EmptyReply rule);
    static bool succeeded(Outcome outcome, const Map& reply, EmptyReply rule);
    // exchange() and succeeded() in one call.
    bool call(Map& m, EmptyReply rule) const;

    // The engine's address as the environment gives it; the one reader of
    // D_EROR_ENGINEHOSTNAME and D_EROR_ENGINESOCKET, for every program.
    struct EngineAddress {
        std::string host;      // empty when unset
        std::string portText;  // as set (empty when unset), for messages
        int port = 0;          // its leading digits; 0 when they name no port in 1..65535
    };
    static EngineAddress engineAddress();
    // A client of the engine at that address, read strictly. Throws
    // std::runtime_error naming the variable when either is unset or empty,
    // or the port text is not wholly a number in 1..65535.
    static PeerClient engine();

    const std::string& host() const { return host_; }
    int port() const { return port_; }

private:
    bool connect(class SocketObj& s) const;

    std::string host_;
    int port_;
    int attempts_ = 1;
    int pauseSecs_ = 0;
    int readDeadlineSecs_ = 0;
    const volatile std::sig_atomic_t* stop_ = nullptr;
    std::function<bool()> beforeRetry_;
};
