// The pinger's policy for its one poller child (PollerWatch): the poller
// stops on a shared-flag handshake, not on a signal, and outlives its
// daemon; a poller that does not answer the handshake is still stopped
// (killed) through its process descriptor, and one that ends without being
// asked is noticed and restarted.
//
// pollerRunStatus is true while a poller is meant to run: start sets it
// before the fork and clears it to ask for a stop; the poller acknowledges
// by setting it true and ending, and stop clears it again. The flag's
// semaphore carries undo, so a poller killed inside the flag's critical
// section does not leave it taken.
//
// Used by the launcher and the daemon: the daemon holds the PollerWatch of
// the first poller, which the launcher started, as a copy made by its
// fork. The poller uses only the flag. It does not end with its daemon:
// a SIGTERM ends the daemon alone, and the poller stops only on the
// handshake or a signal of its own. The flag's semaphore set is removed by
// Servlet::finish.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>

#include "PollerWatch.h"
#include "SharedBool.h"

// Built on first use; the Servlet constructor uses it first, before any
// fork. Throws the SharedBool's failure.
SharedBool& pollerRunStatus();

class PollerControl : private PollerWatch::Policy {
public:
    // The pause between two cycles of the poller, and between an unasked
    // end and its restart.
    static constexpr int pollIntervalSecs = 5;

    // `restart` starts a new poller after an unasked end, as a "Pinger
    // Update" does; it handles its own failures.
    explicit PollerControl(std::function<void()> restart) : restart_(std::move(restart)) {}

    // Sets the flag and starts `body` as the poller child, which by then
    // takes the default action for every stop signal (the framework's
    // handler would remove the semaphore sets that the daemon still uses)
    // and holds no descriptor but standard input, output and error (the
    // listening socket or the connection being served would stay open after
    // the daemon closed them). The child ends with status 0 once `body`
    // returns (`body` handles its own failures). Returns its pid, or -1 when
    // it could not be forked (the flag is then false again).
    pid_t start(const std::function<void()>& body);

    // Asks the poller to stop and waits (at most PollerWatch::stopBoundSecs)
    // for its acknowledgement or its end; a poller still running then is
    // killed. Leaves the flag false and no poller running.
    void stop();

    // From the daemon's idle hook (PollerWatch::watch).
    void watch() { watch_.watch(); }

private:
    std::string unaskedEnd(pid_t pid, int status, int seconds) const override;
    bool restart() override;
    void askStop(const ChildProcess& child) override;
    bool stopAnswered() const override;
    bool waitLoggedEachSecond() const override { return true; }

    std::function<void()> restart_;
    PollerWatch watch_{*this};
};
