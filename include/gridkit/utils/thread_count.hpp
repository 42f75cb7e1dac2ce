// How many threads gridkit's parallel routines (savetxt, loadtxt) may use.
//
// Example:
//
//   gridkit::set_thread_count(2);  // later calls use at most two threads
//   std::printf("%d\n", gridkit::thread_count());  // 2
//   gridkit::set_thread_count(0);  // every CPU the process may run on again
//
//   {
//     const gridkit::thread_count_scope one(1);  // this thread's calls: one thread
//     std::printf("%d\n", gridkit::thread_count());  // 1; other threads keep theirs
//   }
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

// The number of threads that a call started now on the calling thread may
// use: at least 1. A thread_count_scope of this thread decides it while it
// lasts; otherwise set_thread_count's count.
[[nodiscard]] GRIDKIT_EXPORT int thread_count() noexcept;

// Sets, for its lifetime, the count of the calls made on the thread that
// creates it, whatever set_thread_count says and without touching the other
// threads' count; n = 0 leaves the process's count in force. The count before
// it comes back when it goes, so scopes nest. A negative n fails through
// stop_error with "thread_count_scope: n >= 0 required" (gridkit::error in
// throw mode), changing nothing. Allocates nothing.
class GRIDKIT_EXPORT thread_count_scope {
 public:
  explicit thread_count_scope(int n);
  ~thread_count_scope();

  thread_count_scope(const thread_count_scope&) = delete;
  thread_count_scope& operator=(const thread_count_scope&) = delete;

 private:
  int previous_;
};

}  // namespace gridkit
