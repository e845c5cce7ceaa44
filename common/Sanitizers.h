// Whether this build checks memory with AddressSanitizer (the sanitizer
// build, build-asan/, and the fuzzers), known at compile time. Code that
// reads memory it does not own as a whole (a mapping copied byte for
// byte) cannot run under it.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef QV_ADDRESS_SANITIZER
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
