// The main of every test program: isolates the process's System V IPC and
// adopts orphaned daemons before GoogleTest starts, then runs the tests
// under IpcGuard.
#include <gtest/gtest.h>

#include "IpcGuard.h"

// Before every other static initialiser: a test program that links a
// servlet program's globals builds their semaphores before main, and they
// must be born inside the private namespace too, never in the machine's.
__attribute__((constructor(101))) static void isolateFirst() { IpcGuard::isolate(); }

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    IpcGuard::install();
    return RUN_ALL_TESTS();
}
