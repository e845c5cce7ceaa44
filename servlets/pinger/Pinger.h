// The pinger's one object "Pinger" (its Get does nothing, its Set only logs)
// and the poller loop that the poller child runs.
//
// The constructor makes "QVPinger.log" in D_EROR_LOGS the process's
// standard error, so that start-up is logged before the daemon opens the
// instance's log.
//
// Every exchange goes through PeerClient: the list and the reports to the
// engine wait for its reply; a Ping reply is waited for at most
// pingDeadlineSecs() seconds, so that a servlet that accepts and never
// answers is reported instead of holding the poller.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "ServletObj.h"

class Servlet;

class Pinger : public ServletObj {
public:
    using Map = std::map<std::string, std::string>;

    explicit Pinger(Servlet& servlet);

    int run(Map& request) override;
    int Set(Map& request) override;
    int Get(Map& request) override;

    // The poller loop: pings every instance of `list` in turn, reports
    // those that fail and refreshes `list` after each report, pausing
    // `secs` seconds after each cycle, until the stop handshake ends it.
    // REQUIRES: runs in the poller child. Throws what the socket throws
    // for a host that cannot be resolved.
    void Poller(Map& list, int secs);

    // Empties `list` and fills it with the engine's "List Ping Servlets"
    // reply; without a connection, or without a reply within the
    // request's own ten seconds, it holds sysResultStatus "-1".
    void fetchList(Map& list) const;

    static bool failed(const Map& reply);
    // QVPINGER_PING_DEADLINE when it is a number of seconds from 1 to a
    // day, else 60.
    static int pingDeadlineSecs();

private:
    void pingEntry(Map& list, int index);
    Map ping(const std::string& instance, const std::string& host, const std::string& portText) const;
    void markUnavailable(const std::string& instance, const std::string& host) const;
    void refreshList(Map& list) const;

    Servlet& servlet;
};

// The program's one Pinger, created by the Servlet constructor and deleted
// by Servlet::finish.
extern std::unique_ptr<Pinger> qvPinger;
