// Internal: running independent pieces of work on several threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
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

// Like parallel_for, and after produce(worker, task) the same thread calls
// consume(worker, task), in task order: consume for task k starts only after
// consume for k - 1 has returned, so the consume calls never overlap and can
// feed one ordered stream from per-worker scratch. A worker whose task is
// produced waits for its turn before it takes another, so at most `threads`
// produced tasks wait at once. When a call throws, no further tasks start,
// workers waiting for their turn give it up (their tasks are not consumed),
// and the first exception is rethrown here.
template <class Produce, class Consume>
void ordered_for(std::size_t tasks, int threads, Produce&& produce, Consume&& consume) {
  // The tasks produced and not yet consumed are at most `threads` consecutive
  // ones, so task k can wait on its own condition, k % threads, and each turn
  // wakes only the thread that holds the next task.
  const std::size_t slots = static_cast<std::size_t>(std::max(threads, 1));
  const std::unique_ptr<std::condition_variable[]> turn_reached(
      new std::condition_variable[slots]);
  std::mutex lock;
  std::size_t turn = 0;  // the task whose consume may run next
  bool aborted = false;
  parallel_for(tasks, threads, [&](int worker, std::size_t task) {
    try {
      produce(worker, task);
      {
        std::unique_lock<std::mutex> hold(lock);
        turn_reached[task % slots].wait(hold, [&] { return turn == task || aborted; });
        if (aborted) return;
      }
      consume(worker, task);
      {
        const std::lock_guard<std::mutex> hold(lock);
        ++turn;
      }
      turn_reached[(task + 1) % slots].notify_one();
    } catch (...) {
      {
        const std::lock_guard<std::mutex> hold(lock);
        aborted = true;
      }
      for (std::size_t k = 0; k < slots; ++k) turn_reached[k].notify_all();
      throw;
    }
  });
}

}  // namespace gridkit::detail
