// The engine program's process-wide state: the daemon's engine state
// `eInf`, the three transaction counters and the listening descriptor that
// forked helpers must not keep.
//
// The counters are System V objects, so they are not created when the
// library is loaded: `main` calls createCounters() first thing, and until
// then the pointers are empty (a test program linking this library creates
// no IPC). Every process forked afterwards shares them. Their semaphore sets
// outlive every process: clearSems() removes them, once, at shutdown or on a
// failed start.
//
// A forked copy of these globals may read and raise the counters; it must
// not call clearSems() (only the daemon shuts the system down) and must
// call becomeEngineChild() right after its fork.
#pragma once

#include <memory>

#include "model/EngineInfo.h"
#include "SharedDouble.h"

extern EngineInfo eInf;
extern std::unique_ptr<SharedDouble> transCount;
extern std::unique_ptr<SharedDouble> transCompleted;
extern std::unique_ptr<SharedDouble> transFailed;

// Set by the dispatcher when it starts serving, cleared by the shutdown
// handler.
extern volatile bool runStatus;

// The engine port's listening descriptor while the dispatcher owns it;
// -1 otherwise.
extern int engineListenSock;

// Creates transCount, transCompleted and transFailed at 0.0. Throws the
// counter's std::runtime_error; the counters made before the failure stay
// for clearSems() to remove.
void createCounters();

// Removes the semaphore sets of the counters that exist, in the order
// transCount, transCompleted, transFailed. Safe to call more than once.
void clearSems();

// For a child of the daemon (request, start request, pinger update): puts
// SIGINT and SIGTERM back to their default, so that killing the child never
// runs the daemon's shutdown, and closes the child's copy of the listening
// descriptor, so that a lingering child never holds the engine port.
void becomeEngineChild();
