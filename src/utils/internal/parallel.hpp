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

// Runs produce(worker, slot, task) for every task in [0, tasks) on up to
// `threads` threads (the calling one and threads - 1 started for this call),
// and consume(slot, task) on the calling thread alone, in task order. Task k
// is produced into slot k % slots (slots >= 1), scratch that the caller keeps
// per slot; the slot stays the task's until it is consumed, so at most
// `slots` tasks are produced ahead of consumption. Tasks are taken in
// increasing order; the calling thread consumes whenever the next task is
// ready and produces when it is not, so consumption runs back to back while
// production keeps ahead of it. `worker` (in [0, threads), 0 for the calling
// thread) names the producing thread for per-thread scratch. When a call
// throws, no further tasks start or are consumed and the first exception is
// rethrown here once every thread has stopped. When a thread cannot be
// started, the others (at least the caller) do all the work.
template <class Produce, class Consume>
void ordered_pipeline(std::size_t tasks, int threads, std::size_t slots, Produce&& produce,
                      Consume&& consume) {
  slots = std::max<std::size_t>(slots, 1);
  std::vector<char> ready(slots, 0);  // the slot holds a produced, unconsumed task
  std::mutex lock;
  std::condition_variable next_ready;  // the consumer's wait
  std::condition_variable slot_freed;  // the producers' wait
  std::size_t next_claim = 0;          // the next task to produce
  std::size_t next_consume = 0;        // the next task to consume
  bool stop = false;
  std::exception_ptr first_error;

  // All of these run with `lock` held.
  auto claimable = [&] { return next_claim < tasks && next_claim < next_consume + slots; };
  auto record = [&](std::exception_ptr e) {
    if (!first_error) first_error = std::move(e);
    stop = true;
    next_ready.notify_all();
    slot_freed.notify_all();
  };
  // Produces one claimed task; called and returns with `hold` locked.
  auto produce_one = [&](std::unique_lock<std::mutex>& hold, int worker) {
    const std::size_t task = next_claim++;
    hold.unlock();
    try {
      produce(worker, task % slots, task);
    } catch (...) {
      hold.lock();
      record(std::current_exception());
      return;
    }
    hold.lock();
    ready[task % slots] = 1;
    if (task == next_consume) next_ready.notify_one();
  };

  auto producer = [&](int worker) {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      slot_freed.wait(hold, [&] { return stop || next_claim >= tasks || claimable(); });
      if (stop || next_claim >= tasks) return;
      produce_one(hold, worker);
    }
  };

  std::vector<std::jthread> pool;
  const std::size_t helpers = std::min<std::size_t>(
      threads > 1 ? static_cast<std::size_t>(threads - 1) : 0, tasks > 0 ? tasks - 1 : 0);
  try {
    pool.reserve(helpers);
    for (std::size_t k = 0; k < helpers; ++k) pool.emplace_back(producer, static_cast<int>(k + 1));
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the ones running share the tasks.
  } catch (const std::bad_alloc&) {
  }

  {
    std::unique_lock<std::mutex> hold(lock);
    while (next_consume < tasks && !stop) {
      const std::size_t slot = next_consume % slots;
      if (ready[slot] != 0) {
        hold.unlock();
        try {
          consume(slot, next_consume);
        } catch (...) {
          hold.lock();
          record(std::current_exception());
          break;
        }
        hold.lock();
        ready[slot] = 0;
        ++next_consume;
        slot_freed.notify_one();
      } else if (claimable()) {
        produce_one(hold, 0);
      } else {
        next_ready.wait(hold);
      }
    }
    stop = true;
    slot_freed.notify_all();
  }
  pool.clear();  // joins
  if (first_error) std::rethrow_exception(first_error);
}

}  // namespace gridkit::detail
