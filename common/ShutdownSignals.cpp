#include "ShutdownSignals.h"

#include <csignal>

bool installShutdownHandler(int sig, void (*handler)(int), bool restartCalls) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaddset(&sa.sa_mask, SIGINT);
    sa.sa_flags = restartCalls ? SA_RESTART : 0;
    return sigaction(sig, &sa, nullptr) == 0;
}
