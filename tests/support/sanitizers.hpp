// Test support: which sanitizers the test program is built with.
#pragma once

// GRIDKIT_ASAN is defined under AddressSanitizer (g++ or clang), whose
// operator new aborts on a failed allocation and whose shadow memory rules out
// address-space limits.
#if defined(__SANITIZE_ADDRESS__)
#define GRIDKIT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GRIDKIT_ASAN 1
#endif
#endif
