// Internal: running independent pieces of work on several threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace gridkit::detail {

// Calls work(worker, task) once for every task in [0, tasks), on at most
// `threads` threads: the calling one and threads - 1 started for this call.
// Tasks are taken in increasing order by whichever thread is free; `worker`
// (in [0, threads)) names the thread, so that each can keep its own scratch
// buffers. Returns when every task has run. When a task throws, no further
// tasks start and the first exception is rethrown here. When a thread cannot
// be started, the threads already running (at least the caller) do the rest.
template <class Work>
void parallel_for(std::size_t tasks, int threads, Work&& work) {
  const std::size_t helpers =
      std::min<std::size_t>(threads > 1 ? static_cast<std::size_t>(threads - 1) : 0,
                            tasks > 0 ? tasks - 1 : 0);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr first_error;
  std::mutex error_lock;
  auto run = [&](int worker) {
    for (;;) {
      if (failed.load(std::memory_order_relaxed)) return;
      const std::size_t task = next.fetch_add(1, std::memory_order_relaxed);
      if (task >= tasks) return;
      try {
        work(worker, task);
      } catch (...) {
        const std::lock_guard<std::mutex> hold(error_lock);
        if (!first_error) first_error = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
      }
    }
  };
  std::vector<std::jthread> pool;
  try {
    pool.reserve(helpers);
    for (std::size_t k = 0; k < helpers; ++k) pool.emplace_back(run, static_cast<int>(k + 1));
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the ones running share the tasks.
  } catch (const std::bad_alloc&) {
  }
  run(0);
  pool.clear();  // joins
  if (first_error) std::rethrow_exception(first_error);
}

}  // namespace gridkit::detail
