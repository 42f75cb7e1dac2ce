#include "gridkit/utils/thread_count.hpp"

#include <sched.h>

#include <atomic>

#include "gridkit/utils/stop_error.hpp"

namespace gridkit {
namespace {

// 0 stands for the default, read from the affinity mask at each call so that
// a process moved to other CPUs (taskset, a container's quota) follows.
std::atomic<int> chosen{0};
// A thread_count_scope's count on this thread; 0 when none is in force.
thread_local int scoped = 0;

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
  const int n = scoped > 0 ? scoped : chosen.load(std::memory_order_relaxed);
  return n > 0 ? n : affinity_count();
}

thread_count_scope::thread_count_scope(int n) : previous_(scoped) {
  if (n < 0) stop_error("thread_count_scope: n >= 0 required");
  scoped = n;
}

thread_count_scope::~thread_count_scope() { scoped = previous_; }

}  // namespace gridkit
