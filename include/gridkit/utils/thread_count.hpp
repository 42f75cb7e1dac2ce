// How many threads gridkit's parallel routines (savetxt, loadtxt) may use.
//
// Example:
//
//   gridkit::set_thread_count(2);  // later calls use at most two threads
//   std::printf("%d\n", gridkit::thread_count());  // 2
//   gridkit::set_thread_count(0);  // every CPU the process may run on again
#pragma once

#include "gridkit/export.hpp"

namespace gridkit {

// Sets the number of threads that later calls may use, the calling thread
// included. n = 0 restores the default, the number of CPUs this process may
// run on (its affinity mask, as nproc counts them); n = 1 means that no thread
// is ever started. Output bytes and values read are the same for every count.
// Safe to call from any thread; calls already running keep the count they
// started with. Fails through stop_error with "set_thread_count: n >= 0
// required" (kind bad_argument: gridkit::error in throw mode, gridkit/utils/
// error.hpp) for a negative n, keeping the count. Allocates nothing.
GRIDKIT_EXPORT void set_thread_count(int n);

// The number of threads that a call started now may use: at least 1.
[[nodiscard]] GRIDKIT_EXPORT int thread_count() noexcept;

}  // namespace gridkit
