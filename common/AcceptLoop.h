// The accept loop of a daemon that takes its connections one at a time and
// looks after work of its own (its poller) while no client calls: the
// framework's servlets and the database connector run on it.
//
// Each turn asks the daemon whether it still serves (serving(): until
// "Terminate", and after it while a stop settles), lets it look after its
// own work (idle()), then waits at most idleMs() for a connection. One that
// comes is accepted on the listener, handed to serveConnection() and
// closed after it. A negative idleMs() waits in accept, without turns.
//
// The loop owns nothing: the listener and the daemon are the caller's.
// Not for threads; a request child forked by serveConnection() must not
// return into the loop.
#pragma once

#include <string>
#include <utility>

class SocketObj;

class AcceptLoop {
public:
    // What the loop asks of the daemon it runs.
    class Daemon {
    public:
        virtual ~Daemon() = default;
        // False once the daemon has stopped serving: the loop ends.
        virtual bool serving() = 0;
        // Every turn before the wait; `waitBegins` on the first turn of a
        // wait for a connection (a wait is logged once, not once a turn).
        virtual void idle(bool waitBegins) = 0;
        // How long one turn waits for a connection, in milliseconds.
        virtual int idleMs() const = 0;
        // The connection just accepted, held by `connection` (the
        // listener); the loop closes it afterwards.
        virtual void serveConnection(SocketObj& connection) = 0;
    };

    // `owner` names the loop in accept warnings and in a failed wait.
    AcceptLoop(SocketObj& listener, std::string owner) : listener_(listener), owner_(std::move(owner)) {}

    // Serves until the daemon stops serving. Throws std::runtime_error
    // "<owner> - poll: <why>" when the wait fails, and what an accept or
    // serveConnection() throws.
    void run(Daemon& daemon);

private:
    // Turns until a connection waits; false when the daemon stopped serving.
    bool awaitConnection(Daemon& daemon);

    SocketObj& listener_;
    std::string owner_;
};
