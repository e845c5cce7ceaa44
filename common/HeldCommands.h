// The daemon commands that wait their turn in a daemon that serves one
// connection at a time: the framework's servlets and the database
// connector keep them this one way.
//
// A daemon command whose service would wait for work of the daemon's own
// (a poller that must stop first, and whose row in flight may call this
// very daemon) is held: its client's connection is taken over and the
// daemon goes on serving every other request. Each daemon command that
// comes while one is held queues behind it, so commands are served in the
// order they came. "Terminate" never waits: once the daemon is
// terminating, every command still waiting is refused.
//
// The Daemon says what is its own: whether it holds a command (asked of the
// command at the head, every turn, until it lets it go), how it serves one
// and how it refuses one.
//
// Ownership: each held command's connection is owned here from hold() on
// and closed once the command is answered; the listener stays the
// caller's. The Daemon must outlive the queue. Not for threads; a request
// child forked meanwhile must not serve the queue (its copies of the
// connections are the daemon's).
#pragma once

#include <deque>
#include <map>
#include <string>

#include "SocketObj.h"

class HeldCommands {
public:
    typedef std::map<std::string, std::string> Map;

    class Daemon {
    public:
        virtual ~Daemon() = default;
        // "Terminate" has been served: what waits is refused.
        virtual bool terminating() const = 0;
        // Serving `request` now would wait for work of the daemon's own. The
        // first true answer may begin ending that work; the daemon bounds
        // how long it answers true.
        virtual bool holds(const Map& request) = 0;
        // Serves the command and answers it on `connection`, unless it was
        // `acknowledged` when it came.
        virtual void serveHeld(SocketObj& connection, Map& request, bool acknowledged) = 0;
        // Refuses the command (the daemon is terminating) the same way.
        virtual void refuseHeld(SocketObj& connection, Map& request, bool acknowledged) = 0;
    };

    explicit HeldCommands(Daemon& daemon) : daemon_(daemon) {}
    HeldCommands(const HeldCommands&) = delete;
    HeldCommands& operator=(const HeldCommands&) = delete;

    // Whether the daemon command `request` must wait: never "Terminate";
    // any other while commands wait before it, or while the daemon holds it.
    // REQUIRES: the daemon is not terminating.
    bool mustWait(const Map& request);
    // Takes `connection` over (the client's connection; the caller's object
    // holds none afterwards) and queues the command behind the others.
    void hold(SocketObj& connection, const Map& request, bool acknowledged);
    // Serves the waiting commands in order as far as the daemon holds none
    // of them, or refuses them all once it is terminating.
    void serve();
    bool empty() const { return held_.empty(); }

private:
    struct Held {
        SocketObj connection;
        Map request;
        bool acknowledged;
    };

    Daemon& daemon_;
    std::deque<Held> held_;
};
