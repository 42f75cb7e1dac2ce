// Internal: running independent pieces of work on several threads. Every
// thread gridkit starts is started here, by HelperThreads.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace gridkit::detail {

// Threads started for one call, each running body(worker) with a worker
// number of its own, 1, 2, ... in the order started (0 being the calling
// thread's); `body` must outlive them. Every one is joined by join(), or when
// the HelperThreads goes. A thread that cannot be started is not: start()
// says how many run, and the caller's threads share the work.
class HelperThreads {
 public:
  template <class Body>
  explicit HelperThreads(Body& body) noexcept : run_(&call<Body>), body_(&body) {}

  // Starts threads until `count` run, or as many as can be had; returns how
  // many run.
  std::size_t start(std::size_t count) noexcept {
    try {
      threads_.reserve(count);
      while (threads_.size() < count) {
        threads_.emplace_back(run_, body_, static_cast<int>(threads_.size() + 1));
      }
    } catch (const std::system_error&) {
      // No more threads to be had.
    } catch (const std::bad_alloc&) {
    }
    return threads_.size();
  }

  [[nodiscard]] std::size_t size() const noexcept { return threads_.size(); }

  // Waits for every thread to return.
  void join() noexcept { threads_.clear(); }

 private:
  template <class Body>
  static void call(void* body, int worker) {
    (*static_cast<Body*>(body))(worker);
  }

  // A thread runs run_(body_, worker): a plain function and plain arguments,
  // whatever the body, so that the thread library is instantiated once and a
  // shared gridkit exports none of it for a type of its own.
  void (*run_)(void* body, int worker);
  void* body_;
  std::vector<std::jthread> threads_;
};

// Calls work(worker, task) once for every task in [0, tasks), on at most
// `threads` threads: the calling one and threads - 1 started for this call.
// Tasks are taken in increasing order by whichever thread is free; `worker`
// (in [0, threads)) names the thread, so that each can keep its own scratch
// buffers. Returns when every task has run. When a task throws, no further
// tasks start and the first exception is rethrown here. When a thread cannot
// be started, the threads already running (at least the caller) do the rest.
template <class Work>
void parallel_for(std::size_t tasks, int threads, Work&& work) {
  const std::size_t helpers = std::min<std::size_t>(
      threads > 1 ? static_cast<std::size_t>(threads - 1) : 0, tasks > 0 ? tasks - 1 : 0);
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
  HelperThreads pool(run);
  // One at a time, and none once every task is taken: starting a thread takes
  // the caller tens of microseconds (milliseconds on a loaded machine), and a
  // short call's tasks can all be taken before the last would start. Fewer
  // threads than asked for share the tasks.
  for (std::size_t n = 1; n <= helpers && next.load(std::memory_order_relaxed) < tasks; ++n) {
    if (pool.start(n) < n) break;
  }
  run(0);
  pool.join();
  if (first_error) std::rethrow_exception(first_error);
}

// Runs produce(worker, slot, task) for every task in [0, tasks) on up to
// `threads` threads (the calling one and up to threads - 1 started for this
// call), and consume(slot, task) on the calling thread alone, in task order.
// Task k is produced into slot k % slots (slots >= 1), scratch that the
// caller keeps per slot; the slot stays the task's until it is consumed, so at
// most `slots` tasks are produced ahead of consumption. Tasks are taken in
// increasing order; the calling thread consumes whenever the next task is
// ready and produces when it is not, and starts more threads (doubling their
// number, up to the limit) each time it finds the next task not ready, so a
// pipeline whose consumer is the bottleneck runs on few threads. `worker` (in
// [0, threads), 0 for the calling thread) names the producing thread for
// per-thread scratch. When a call throws, no further tasks start or are
// consumed and the first exception is rethrown here once every thread has
// stopped. When a thread cannot be started, the others (at least the caller)
// do all the work.
template <class Produce, class Consume>
void ordered_pipeline(std::size_t tasks, int threads, std::size_t slots, Produce&& produce,
                      Consume&& consume) {
  // The consuming thread never wakes another thread: waking a sleeping thread
  // costs the waker a system call (tens of microseconds on a virtual
  // machine), and the consumer's time is the pipeline's time. Producers that
  // find every slot taken poll instead, sleeping a little between looks; the
  // consumer sleeps only when it has nothing to consume or produce, and the
  // producer of the task it waits for wakes it.
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  constexpr std::size_t failed = none - 1;
  constexpr auto poll = std::chrono::microseconds(500);
  slots = std::max<std::size_t>(slots, 1);
  // The task whose product a slot holds, ready to be consumed.
  const std::unique_ptr<std::atomic<std::size_t>[]> ready(new std::atomic<std::size_t>[slots]);
  for (std::size_t k = 0; k < slots; ++k) ready[k].store(none, std::memory_order_relaxed);
  std::atomic<std::size_t> next_claim{0};
  std::atomic<std::size_t> consumed{0};  // tasks consumed, all before the next one
  std::atomic<bool> stop{false};
  std::exception_ptr first_error;
  std::mutex error_lock;

  auto record = [&](std::exception_ptr e) {
    const std::lock_guard<std::mutex> hold(error_lock);
    if (!first_error) first_error = std::move(e);
    stop.store(true, std::memory_order_relaxed);
  };
  // The next task, when there is one and its slot is free; else `none`, with
  // *all_taken set when every task has been claimed.
  auto claim = [&](bool& all_taken) {
    std::size_t k = next_claim.load(std::memory_order_relaxed);
    for (;;) {
      if (k >= tasks) {
        all_taken = true;
        return none;
      }
      if (k >= consumed.load(std::memory_order_acquire) + slots) return none;
      if (next_claim.compare_exchange_weak(k, k + 1, std::memory_order_relaxed)) return k;
    }
  };
  // Produces task k; false when it threw.
  auto produce_one = [&](int worker, std::size_t k) {
    std::atomic<std::size_t>& flag = ready[k % slots];
    bool ok = true;
    try {
      produce(worker, k % slots, k);
    } catch (...) {
      record(std::current_exception());
      ok = false;
    }
    flag.store(ok ? k : failed, std::memory_order_release);
    flag.notify_one();
    return ok;
  };

  auto producer = [&](int worker) {
    while (!stop.load(std::memory_order_relaxed)) {
      bool all_taken = false;
      const std::size_t k = claim(all_taken);
      if (all_taken) return;
      if (k == none) {
        std::this_thread::sleep_for(poll);
      } else if (!produce_one(worker, k)) {
        return;
      }
    }
  };

  HelperThreads pool(producer);
  std::size_t helpers = std::min<std::size_t>(
      threads > 1 ? static_cast<std::size_t>(threads - 1) : 0, tasks > 0 ? tasks - 1 : 0);
  auto start_more = [&] {
    const std::size_t target = std::min(helpers, 2 * pool.size() + 1);
    // No more threads to be had: the ones running share the tasks.
    if (pool.start(target) < target) helpers = pool.size();
  };

  for (std::size_t next = 0; next < tasks && !stop.load(std::memory_order_relaxed);) {
    std::atomic<std::size_t>& flag = ready[next % slots];
    const std::size_t seen = flag.load(std::memory_order_acquire);
    if (seen == next) {
      try {
        consume(next % slots, next);
      } catch (...) {
        record(std::current_exception());
        break;
      }
      consumed.store(++next, std::memory_order_release);
      continue;
    }
    if (seen == failed) break;                // its producer threw
    if (pool.size() < helpers) start_more();  // production lags behind
    bool all_taken = false;
    if (const std::size_t k = claim(all_taken); k != none) {
      if (!produce_one(0, k)) break;
    } else {
      flag.wait(seen, std::memory_order_acquire);  // the next task's producer wakes us
    }
  }
  stop.store(true, std::memory_order_relaxed);
  pool.join();
  if (first_error) std::rethrow_exception(first_error);
}

// Two rounds of tasks in one round of threads (starting threads is not
// cheap): first(worker, k) for every k in [0, tasks), then between(worker),
// once, on the thread that completes the last of them, which returns the
// number of second-round tasks, then second(worker, k) for every k in [0,
// that number). Runs on at most `threads` threads, the calling one included;
// `worker` names the thread as in parallel_for. Threads wait for the second
// round only once every first-round task is taken, so fewer threads than
// asked for (down to the calling one alone) still get through. When a call
// throws, no further tasks start and the first exception is rethrown here.
template <class First, class Between, class Second>
void parallel_two_rounds(std::size_t tasks, int threads, First&& first, Between&& between,
                         Second&& second) {
  if (tasks == 0) {
    parallel_for(between(0), threads, second);
    return;
  }
  enum Phase : int { first_round, second_round, finished };
  std::atomic<int> phase{first_round};
  std::atomic<std::size_t> next_first{0};
  std::atomic<std::size_t> done_first{0};
  std::atomic<std::size_t> next_second{0};
  std::size_t second_tasks = 0;
  const auto workers = static_cast<std::size_t>(std::max(threads, 1));
  parallel_for(workers, static_cast<int>(workers), [&](int worker, std::size_t) {
    try {
      for (std::size_t k; (k = next_first.fetch_add(1)) < tasks;) {
        first(worker, k);
        if (done_first.fetch_add(1) + 1 == tasks) {
          second_tasks = between(worker);
          phase.store(second_tasks > 0 ? second_round : finished);
          phase.notify_all();
        }
      }
      int now = first_round;
      while ((now = phase.load()) == first_round) phase.wait(first_round);
      if (now != second_round) return;
      for (std::size_t k; (k = next_second.fetch_add(1)) < second_tasks;) second(worker, k);
    } catch (...) {
      phase.store(finished);  // nobody waits for a round that will not come
      phase.notify_all();
      throw;
    }
  });
}

}  // namespace gridkit::detail
