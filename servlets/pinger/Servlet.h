// The pinger servlet (kind 4, type "QVPinger"): declares the one object
// "Pinger" with the methods "Get" and "Set" and no parameters; init fetches
// the ping list and starts a new poller child, service does the same for
// "Pinger Update" only, finish stops the poller and removes its flag's
// semaphore set.
//
// init and finish run in the launcher or the daemon, never in a request
// child or a poller; they block until the previous poller has stopped (at
// most the bounded wait of PollerControl::stop). The daemon watches its
// poller, also the first one, which the launcher started: one that ends
// without being asked is logged and, one polling interval later, the
// daemon serves itself a "Pinger Update", which starts a new poller on a
// fresh list.
#pragma once

#include <map>
#include <string>

#include "BaseServlet.h"
#include "PollerControl.h"

class Servlet : public BaseServlet {
public:
    // Creates qvPinger and the poller's flag (before any fork).
    explicit Servlet(char** argv);

    void init(std::map<std::string, std::string>& request) override;
    void service(std::map<std::string, std::string>& request) override;
    void finish(std::map<std::string, std::string>& request) override;
    void beginTransaction(std::map<std::string, std::string>& request) override;
    void commitTransaction(std::map<std::string, std::string>& request) override;
    void rollBackTransaction(std::map<std::string, std::string>& request) override;
    int idleMs() const override;
    void idle() override;

private:
    void startPoller(std::map<std::string, std::string>& list);
    void restartPoller();

    PollerControl poller_{[this] { restartPoller(); }};
};
