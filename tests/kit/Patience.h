// How much longer than the bound a test gives it every wait of the kit
// lasts before it gives up. Tests size their bounds for a quiet machine;
// CI runs beside other work on a busy one, and in the sanitizer build every
// program runs several times slower again. The build sets the factor
// (QV_WAIT_SCALE, tests/CMakeLists.txt), which also stretches each test's
// ctest TIMEOUT, so a test that fails still reports its own assertion.
//
// A wait for something that must not happen (a read expected to find
// nothing) lasts longer by the same factor through these waits;
// Forked::stillRunningAfter() keeps its bound as given.
#pragma once

#ifndef QV_WAIT_SCALE
#define QV_WAIT_SCALE 1
#endif

namespace Patience {

constexpr int kScale = QV_WAIT_SCALE;

// The bound, in milliseconds, that a wait given `ms` keeps.
constexpr int bound(int ms) { return ms * kScale; }

}  // namespace Patience
