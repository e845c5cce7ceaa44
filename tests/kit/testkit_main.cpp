// The main of every test program: isolates the process's System V IPC and
// adopts orphaned daemons before GoogleTest starts, then runs the tests
// under IpcGuard.
#include <gtest/gtest.h>

#include "IpcGuard.h"

int main(int argc, char** argv)
{
    IpcGuard::isolate();
    testing::InitGoogleTest(&argc, argv);
    IpcGuard::install();
    return RUN_ALL_TESTS();
}
