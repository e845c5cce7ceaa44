// The framework's IPC globals. Kept apart from the plain globals so that
// only programs that run servlets (and so reference these) create them.
#include "FrameworkGlobals.h"

#include <cstdlib>
#include <exception>
// The constructors below log through std::cerr; including <iostream> here
// makes the standard streams ready before this file's globals are built.
#include <iostream>

namespace {

// A global that cannot be built ends the program before main with status
// 0, as any start-up failure does; the constructor has already written its
// message. An exception escaping a global's construction would instead
// kill the program and keep the semaphore set already made.
[[noreturn]] void failBeforeMain() { std::_Exit(0); }

SharedBool makePollerState() {
    try {
        return SharedBool(false);
    } catch (const std::exception&) {
        failBeforeMain();
    }
}

QSemaphore makeTidFile() {
    try {
        return QSemaphore(1);
    } catch (const std::exception&) {
        pollerState.semaphore.semaphoreRm();
        failBeforeMain();
    }
}

}  // namespace

// Built in this order (one translation unit), so makeTidFile can release
// the set of pollerState.
SharedBool pollerState = makePollerState();
QSemaphore tidFile = makeTidFile();
