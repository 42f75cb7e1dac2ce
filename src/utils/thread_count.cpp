#include "gridkit/utils/thread_count.hpp"

#include <sched.h>

#include <atomic>

#include "gridkit/utils/stop_error.hpp"

namespace gridkit {
namespace {

// 0 stands for the default, read from the affinity mask at each call so that
// a process moved to other CPUs (taskset, a container's quota) follows.
std::atomic<int> chosen{0};

int affinity_count() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

}  // namespace

void set_thread_count(int n) {
  if (n < 0) stop_error("set_thread_count: n >= 0 required");
  chosen.store(n, std::memory_order_relaxed);
}

int thread_count() noexcept {
  const int n = chosen.load(std::memory_order_relaxed);
  return n > 0 ? n : affinity_count();
}

}  // namespace gridkit
