// Why a test cannot run in the sanitizer build (kAddressSanitizer from
// common/Sanitizers.h, which that build shares with the fuzzers): the
// reason a test gives GTEST_SKIP() there.
#pragma once

#include "Sanitizers.h"

namespace SanitizerLimits {

// An address-space limit (RLIMIT_AS) meets AddressSanitizer's shadow memory
// first, and the sanitizer ends the program on a failed allocation instead
// of throwing std::bad_alloc.
constexpr const char* kAddressSpace =
    "AddressSanitizer reserves its shadow memory and ends the program when an allocation fails";

// The sanitizers' own checks open descriptors (UndefinedBehaviorSanitizer
// probes memory through a pipe), so under a descriptor limit they fail
// before the code under test does.
constexpr const char* kDescriptors = "the sanitizers' own checks need descriptors of their own";

}  // namespace SanitizerLimits
