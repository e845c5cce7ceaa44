/*
 * Forks a watch process that waits on the poller's process descriptor until the poller ends. If
 * the run flag is still true at that point, the end was not asked for: the watch logs it, sleeps
 * one interval and sends the daemon a "Pinger Update" on its loopback port so that the daemon
 * starts a new poller. The watch then exits without returning to the caller's code.
 */
#include "PollerWatch.h"

#include <cstdio>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

#include "PeerClient.h"
#include "PidFd.h"
#include "PollerControl.h"

namespace {

void log(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

[[noreturn]] void watch(pid_t poller, int daemonPort, int secs) {
    leaveDaemon();
    // Seen apart from the poller in the process table.
    prctl(PR_SET_NAME, "QVPingerWatch");
    // A poller that ended already, and was reaped, gives no descriptor:
    // that too is an end.
    PidFd held(poller);
    // Waits in one-minute slices and loops until the poller has ended.
    while (!held.waitEnded(60 * 1000)) {}
    if (pollerRunStatus()) {
        log("poller ended unexpectedly: process " + std::to_string(poller) +
            " ended without being asked to stop; a new poller starts in " + std::to_string(secs) + " seconds");
        sleep(static_cast<unsigned>(secs));
        const PeerClient::Map update = {
            {"sysRequest", "Pinger Update"}, {"sysClientId", "QVPinger"}, {"sysReply", "False"}};
        // Only a failed connection is logged; every other outcome of the send passes silently.
        if (PeerClient("127.0.0.1", daemonPort).send(update) == PeerClient::Outcome::NoConnection)
            log("ERR: poller watch - no daemon on port " + std::to_string(daemonPort) + " to start a new poller");
    }
    // _exit skips the stdio flush, so buffered log lines are written out here first.
    std::fflush(nullptr);
    _exit(0);
}

}  // namespace

pid_t watchPoller(pid_t poller, int daemonPort, int secs) {
    // Flushed before the fork so that buffered output is not written twice, once by each process.
    std::fflush(nullptr);
    const pid_t pid = fork();
    // The child never returns from watch.
    if (pid == 0) watch(poller, daemonPort, secs);
    if (pid < 0) log("ERR: watchPoller() - fork() failed: the poller runs unwatched");
    return pid;
}
