// The servlet framework's process-wide state, shared by inheritance with
// every process that a servlet program forks.
//
// pollerState and tidFile are System V resources built before main, so
// before any fork; the program removes their two semaphore sets exactly
// once, in whichever way it ends (see ServletRunner). They are defined in a
// translation unit of their own so that code which only reads runStatus
// (registration) creates no IPC resource when it is linked.
#pragma once

#include <string>

#include "QSemaphore.h"
#include "SharedBool.h"

// Keep serving: set by the runner just before registration, cleared by
// "Terminate" and by SIGTERM; registration's retry loop reads it.
extern bool runStatus;
// Poller children of the program run while it is true.
extern SharedBool pollerState;
// Mutex of the request children over the instance's open-transaction file.
extern QSemaphore tidFile;
// Result of the daemonising fork.
extern int ourPid;
extern const std::string pidExt;
// The last "Set Param" changed the stored value, so init runs again.
extern bool callInit;
