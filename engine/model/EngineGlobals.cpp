/*
 * Defines the engine's process-wide globals and the routines that create the three shared
 * counters, remove their semaphore sets, and free a forked child from the daemon's signal handlers
 * and listening socket.
 */
#include "model/EngineGlobals.h"

#include <csignal>
#include <unistd.h>

EngineInfo eInf;
std::unique_ptr<SharedDouble> transCount;
std::unique_ptr<SharedDouble> transCompleted;
std::unique_ptr<SharedDouble> transFailed;
volatile bool runStatus = false;
int engineListenSock = -1;

void createCounters() {
    transCount = std::make_unique<SharedDouble>(0.0);
    transCompleted = std::make_unique<SharedDouble>(0.0);
    transFailed = std::make_unique<SharedDouble>(0.0);
}

void clearSems() {
    for (SharedDouble* counter : {transCount.get(), transCompleted.get(), transFailed.get()})
        if (counter != nullptr && !counter->semaphore.removed()) counter->semaphore.semaphoreRm();
}

void becomeEngineChild() {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    if (engineListenSock >= 0) close(engineListenSock);
    engineListenSock = -1;
}
