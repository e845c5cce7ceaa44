/*
 * Sets up stop-signal handling so that SIGINT and SIGTERM block each other while a handler runs,
 * and can be held off around a fork.
 */
#include "ShutdownSignals.h"

bool installShutdownHandler(int sig, void (*handler)(int), bool restartCalls) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_mask = stopSignalSet();
    sa.sa_flags = restartCalls ? SA_RESTART : 0;
    return sigaction(sig, &sa, nullptr) == 0;
}

sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

sigset_t holdStopSignals() {
    sigset_t stop = stopSignalSet(), old;
    // The caller restores the returned mask with SIG_SETMASK, and any signal that arrived in the
    // meantime is delivered then.
    sigprocmask(SIG_BLOCK, &stop, &old);
    return old;
}
