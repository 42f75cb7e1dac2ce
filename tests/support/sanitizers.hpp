// Test support: which sanitizers the test program is built with.
#pragma once

// GRIDKIT_ASAN is defined under AddressSanitizer or ThreadSanitizer (g++ or
// clang): both have an operator new that aborts on a failed allocation, and
// shadow memory that rules out address-space limits.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GRIDKIT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GRIDKIT_ASAN 1
#endif
#endif

// GRIDKIT_TSAN is defined under ThreadSanitizer alone, whose shadow of
// memory that a test maps many times over takes real memory for each copy.
#if defined(__SANITIZE_THREAD__)
#define GRIDKIT_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define GRIDKIT_TSAN 1
#endif
#endif
