// The thread count of the parallel routines, and the internal pool that runs
// their pieces of work.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gridkit/utils.hpp"
#include "support/child_process.hpp"
#include "support/sanitizers.hpp"
#include "utils/internal/parallel.hpp"

namespace {

// The CPUs this process may run on, as coreutils' nproc counts them (without
// the OpenMP variables that would override its count); 0 when it cannot run.
int nproc() {
  int n = 0;
  if (std::FILE* p = popen("env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc", "r")) {
    if (std::fscanf(p, "%d", &n) != 1) n = 0;
    pclose(p);
  }
  return n;
}

class ThreadCount : public testing::Test {
 protected:
  void TearDown() override { gridkit::set_thread_count(0); }
};

TEST_F(ThreadCount, DefaultsToTheCpusTheProcessMayRunOn) {
  const int cpus = nproc();
  ASSERT_GT(cpus, 0) << "nproc did not run";
  EXPECT_EQ(gridkit::thread_count(), cpus);
}

TEST_F(ThreadCount, KeepsWhatIsSetAndZeroRestoresTheDefault) {
  gridkit::set_thread_count(3);
  EXPECT_EQ(gridkit::thread_count(), 3);
  gridkit::set_thread_count(1);
  EXPECT_EQ(gridkit::thread_count(), 1);
  gridkit::set_thread_count(0);
  EXPECT_EQ(gridkit::thread_count(), nproc());
}

TEST_F(ThreadCount, FollowsANarrowedAffinityMask) {
  cpu_set_t old_set;
  ASSERT_EQ(sched_getaffinity(0, sizeof old_set, &old_set), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &old_set)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int seen = gridkit::thread_count();
  ASSERT_EQ(sched_setaffinity(0, sizeof old_set, &old_set), 0);
  EXPECT_EQ(seen, 1);
}

TEST_F(ThreadCount, NegativeCountStops) {
  EXPECT_TRUE(gridkit::test::stopped_with(
      gridkit::test::run_in_child([] { gridkit::set_thread_count(-1); }),
      "set_thread_count: n >= 0 required"));
}

TEST_F(ThreadCount, AScopeSetsTheCallingThreadsCountAloneAndNests) {
  gridkit::set_thread_count(3);
  {
    const gridkit::thread_count_scope one(1);
    EXPECT_EQ(gridkit::thread_count(), 1);
    int other = 0;
    std::thread([&] { other = gridkit::thread_count(); }).join();
    EXPECT_EQ(other, 3);
    {
      const gridkit::thread_count_scope inherit(0);
      EXPECT_EQ(gridkit::thread_count(), 3);
      const gridkit::thread_count_scope five(5);
      EXPECT_EQ(gridkit::thread_count(), 5);
    }
    EXPECT_EQ(gridkit::thread_count(), 1);
    const gridkit::failure_mode_guard throwing(gridkit::failure_mode::throw_error);
    EXPECT_THROW(gridkit::thread_count_scope(-1), gridkit::error);
    EXPECT_EQ(gridkit::thread_count(), 1);
  }
  EXPECT_EQ(gridkit::thread_count(), 3);
}

// Every task runs exactly once, whatever the thread count, and worker numbers
// stay below it.
TEST(ParallelFor, RunsEveryTaskOnceOnAnyThreadCount) {
  for (int threads : {1, 2, 5, 16}) {
    std::vector<std::atomic<int>> runs(1000);
    std::atomic<int> bad_worker{0};
    gridkit::detail::parallel_for(runs.size(), threads, [&](int worker, std::size_t task) {
      if (worker < 0 || worker >= threads) bad_worker.fetch_add(1);
      runs[task].fetch_add(1);
    });
    for (std::size_t k = 0; k < runs.size(); ++k)
      ASSERT_EQ(runs[k].load(), 1) << threads << " " << k;
    EXPECT_EQ(bad_worker.load(), 0);
  }
}

// A failing task comes back to the caller, and no task runs twice. On one
// thread the hand-out order is fixed, so exactly the tasks up to the failing
// one have run; on several, how many others got started first is up to timing.
TEST(ParallelFor, RethrowsAFailureAndStopsHandingOutTasks) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    std::vector<std::atomic<int>> runs(10000);
    try {
      gridkit::detail::parallel_for(runs.size(), threads, [&](int, std::size_t task) {
        runs[task].fetch_add(1);
        if (task == 10) throw std::runtime_error("task 10");
      });
      ADD_FAILURE() << "the failure was not rethrown";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "task 10");
    }
    int ran = 0;
    for (std::size_t k = 0; k < runs.size(); ++k) {
      ASSERT_LE(runs[k].load(), 1) << "task " << k;
      ran += runs[k].load();
    }
    EXPECT_EQ(runs[10].load(), 1);
    if (threads == 1) {
      EXPECT_EQ(ran, 11);
    }
  }
}

// Where no thread can be started (an address space too small for another
// thread's stack, made large), HelperThreads says so and the calling thread does every
// task of parallel_for and ordered_pipeline, each once and in the pipeline's
// order.
TEST(HelperThreads, NoThreadToBeHadLeavesTheWorkToTheCaller) {
#ifdef GRIDKIT_ASAN
  GTEST_SKIP() << "the sanitizer's shadow memory rules out an address-space limit";
#endif
  const auto r = gridkit::test::run_in_child([] {
    // Stacks larger than any the parent left cached for reuse: a new thread
    // needs address space of its own.
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0 ||
        pthread_attr_setstacksize(&attr, std::size_t{64} << 20) != 0 ||
        pthread_setattr_default_np(&attr) != 0) {
      std::_Exit(5);
    }
    pthread_attr_destroy(&attr);
    std::vector<int> runs(100, 0);
    std::vector<std::size_t> consumed;
    consumed.reserve(runs.size());
    long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) std::_Exit(3);
    std::fclose(statm);
    // Room for the process as it is and a little more, not for a stack.
    const rlimit limit{
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 20),
        RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(4);
    auto body = [](int) {};
    gridkit::detail::HelperThreads helpers(body);
    const std::size_t started = helpers.start(3);
    int off_caller = 0;
    gridkit::detail::parallel_for(runs.size(), 8, [&](int worker, std::size_t task) {
      if (worker != 0) ++off_caller;
      ++runs[task];
    });
    gridkit::detail::ordered_pipeline(
        runs.size(), 8, 4, [&](int worker, std::size_t, std::size_t) { off_caller += worker; },
        [&](std::size_t, std::size_t task) { consumed.push_back(task); });
    bool once = true;
    for (std::size_t k = 0; k < runs.size(); ++k) once = once && runs[k] == 1 && consumed[k] == k;
    std::printf("started %zu, off the caller %d, each once in order %d\n", started, off_caller,
                once ? 1 : 0);
  });
  ASSERT_TRUE(r.setup_error.empty()) << r.setup_error;
  ASSERT_TRUE(r.exited && r.exit_status == 0) << r.exit_status << " " << r.err;
  EXPECT_EQ(r.out, "started 0, off the caller 0, each once in order 1\n") << r.err;
}

TEST(ParallelFor, NoTasksRunsNothing) {
  int ran = 0;
  gridkit::detail::parallel_for(0, 8, [&](int, std::size_t) { ++ran; });
  EXPECT_EQ(ran, 0);
}

// Every first-round task once, then `between` once, on a thread that has
// seen all of them done, then every second-round task it asks for once.
TEST(ParallelTwoRounds, BetweenRunsOnceAfterTheFirstRound) {
  for (const int threads : {1, 2, 5, 16}) {
    for (const std::size_t tasks :
         {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{200}}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, " << tasks << " tasks");
      std::vector<std::atomic<int>> first(tasks);
      std::vector<std::atomic<int>> second(tasks + 7);
      std::atomic<int> betweens{0};
      std::atomic<int> early{0};  // second-round tasks run before `between`
      std::atomic<bool> between_done{false};
      std::size_t first_done_at_between = 0;
      gridkit::detail::parallel_two_rounds(
          tasks, threads, [&](int, std::size_t k) { first[k].fetch_add(1); },
          [&](int) {
            betweens.fetch_add(1);
            for (auto& f : first) first_done_at_between += static_cast<std::size_t>(f.load());
            between_done.store(true);
            return second.size();
          },
          [&](int, std::size_t k) {
            if (!between_done.load()) early.fetch_add(1);
            second[k].fetch_add(1);
          });
      EXPECT_EQ(betweens.load(), 1);
      EXPECT_EQ(first_done_at_between, tasks);
      EXPECT_EQ(early.load(), 0);
      for (auto& f : first) ASSERT_EQ(f.load(), 1);
      for (auto& t : second) ASSERT_EQ(t.load(), 1);
    }
  }
}

TEST(ParallelTwoRounds, NoSecondRoundAndFailures) {
  for (const int threads : {1, 4}) {
    std::atomic<int> second{0};
    gridkit::detail::parallel_two_rounds(
        50, threads, [](int, std::size_t) {}, [](int) { return std::size_t{0}; },
        [&](int, std::size_t) { second.fetch_add(1); });
    EXPECT_EQ(second.load(), 0);
    // A failure in the first round: rethrown, with no thread left waiting.
    EXPECT_THROW(gridkit::detail::parallel_two_rounds(
                     50, threads,
                     [](int, std::size_t k) {
                       if (k == 3) throw std::runtime_error("task 3");
                     },
                     [](int) { return std::size_t{10}; }, [&](int, std::size_t) {}),
                 std::runtime_error);
  }
}

// Consumption follows task order on the calling thread, each task is
// produced once into its own slot and that slot is not reused before the task
// is consumed, whatever the thread and slot counts and however unevenly long
// the tasks take to produce.
TEST(OrderedPipeline, ConsumesInTaskOrderOnTheCallingThread) {
  const std::thread::id caller = std::this_thread::get_id();
  for (int threads : {1, 2, 3, 7}) {
    for (std::size_t slots : {1, 2, 5, 14}) {
      constexpr std::size_t tasks = 300;
      std::vector<std::size_t> in_slot(slots, tasks);  // the task each slot holds
      std::vector<std::atomic<int>> produced(tasks);
      std::vector<std::size_t> order;
      bool elsewhere = false;
      bool reused = false;
      std::atomic<bool> bad_worker{false};
      gridkit::detail::ordered_pipeline(
          tasks, threads, slots,
          [&](int worker, std::size_t slot, std::size_t task) {
            if (worker < 0 || worker >= threads || slot != task % slots) bad_worker = true;
            volatile unsigned spin = 0;
            for (unsigned k = 0; k < (task * 7919 % 13) * 2000; ++k) spin = spin + k;
            produced[task].fetch_add(1);
            in_slot[slot] = task;
          },
          [&](std::size_t slot, std::size_t task) {
            if (std::this_thread::get_id() != caller) elsewhere = true;
            if (in_slot[slot] != task) reused = true;
            order.push_back(task);
          });
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(slots) + " slots");
      ASSERT_EQ(order.size(), tasks);
      for (std::size_t k = 0; k < tasks; ++k) {
        ASSERT_EQ(order[k], k);
        ASSERT_EQ(produced[k].load(), 1);
      }
      EXPECT_FALSE(elsewhere);
      EXPECT_FALSE(reused);
      EXPECT_FALSE(bad_worker.load());
    }
  }
}

// A failure in either step stops the run without a hang: nothing after the
// failing task is consumed and the exception comes back to the caller.
TEST(OrderedPipeline, AFailureStopsConsumingAndIsRethrown) {
  for (const bool in_consume : {false, true}) {
    for (int threads : {1, 4}) {
      std::size_t consumed = 0;
      bool late = false;
      auto step = [&](std::size_t task, bool consume_step) {
        if (task == 20 && consume_step == in_consume) throw std::runtime_error("task 20");
      };
      EXPECT_THROW(
          gridkit::detail::ordered_pipeline(
              10000, threads, 8, [&](int, std::size_t, std::size_t task) { step(task, false); },
              [&](std::size_t, std::size_t task) {
                step(task, true);
                if (task > 20) late = true;
                ++consumed;
              }),
          std::runtime_error);
      // Tasks before a failed consume have all been consumed; a failed
      // produce may stop the run before some of them are.
      if (in_consume) {
        EXPECT_EQ(consumed, 20U) << threads;
      } else {
        EXPECT_LE(consumed, 20U) << threads;
      }
      EXPECT_FALSE(late);
    }
  }
}

TEST(OrderedPipeline, NoTasksRunsNothing) {
  int ran = 0;
  gridkit::detail::ordered_pipeline(
      0, 4, 2, [&](int, std::size_t, std::size_t) { ++ran; },
      [&](std::size_t, std::size_t) { ++ran; });
  EXPECT_EQ(ran, 0);
}

}  // namespace
