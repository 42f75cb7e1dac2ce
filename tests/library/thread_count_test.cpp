// The thread count of the parallel routines, and the internal pool that runs
// their pieces of work.
#include <sched.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "gridkit/utils.hpp"
#include "utils/internal/parallel.hpp"

namespace {

int affinity_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  return CPU_COUNT(&set);
}

class ThreadCount : public testing::Test {
 protected:
  void TearDown() override { gridkit::set_thread_count(0); }
};

TEST_F(ThreadCount, DefaultsToTheCpusTheProcessMayRunOn) {
  EXPECT_EQ(gridkit::thread_count(), affinity_cpus());
}

TEST_F(ThreadCount, KeepsWhatIsSetAndZeroRestoresTheDefault) {
  gridkit::set_thread_count(3);
  EXPECT_EQ(gridkit::thread_count(), 3);
  gridkit::set_thread_count(1);
  EXPECT_EQ(gridkit::thread_count(), 1);
  gridkit::set_thread_count(0);
  EXPECT_EQ(gridkit::thread_count(), affinity_cpus());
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

TEST(ThreadCountDeath, NegativeCountStops) {
  EXPECT_EXIT(gridkit::set_thread_count(-1), testing::ExitedWithCode(1), "STOP 1");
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
    for (std::size_t k = 0; k < runs.size(); ++k) ASSERT_EQ(runs[k].load(), 1) << threads << " " << k;
    EXPECT_EQ(bad_worker.load(), 0);
  }
}

TEST(ParallelFor, RethrowsTheFirstFailureAndStopsHandingOutTasks) {
  std::atomic<int> ran{0};
  EXPECT_THROW(gridkit::detail::parallel_for(100000, 4,
                                             [&](int, std::size_t task) {
                                               ran.fetch_add(1);
                                               if (task == 10) throw std::runtime_error("task 10");
                                             }),
               std::runtime_error);
  EXPECT_LT(ran.load(), 100000);
}

TEST(ParallelFor, NoTasksRunsNothing) {
  int ran = 0;
  gridkit::detail::parallel_for(0, 8, [&](int, std::size_t) { ++ran; });
  EXPECT_EQ(ran, 0);
}

// Consumption follows task order exactly and never overlaps, whatever the
// thread count and however long each task takes to produce.
TEST(OrderedFor, ConsumesInTaskOrderOneAtATime) {
  for (int threads : {1, 2, 3, 7}) {
    std::vector<std::size_t> order;
    std::vector<int> produced_by(500, -1);
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    gridkit::detail::ordered_for(
        produced_by.size(), threads,
        [&](int worker, std::size_t task) {
          // Uneven work, so that later tasks are often ready first.
          volatile unsigned spin = 0;
          for (unsigned k = 0; k < (task * 7919 % 13) * 2000; ++k) spin = spin + k;
          produced_by[task] = worker;
        },
        [&](int worker, std::size_t task) {
          if (inside.fetch_add(1) != 0) overlapped = true;
          EXPECT_EQ(produced_by[task], worker) << "consumed on another thread than produced";
          order.push_back(task);
          inside.fetch_sub(1);
        });
    ASSERT_EQ(order.size(), produced_by.size()) << threads;
    for (std::size_t k = 0; k < order.size(); ++k) ASSERT_EQ(order[k], k) << threads;
    EXPECT_FALSE(overlapped.load()) << threads;
  }
}

// A failure in either step stops the run without a hang: later tasks are not
// consumed and the exception comes back to the caller.
TEST(OrderedFor, AFailureStopsConsumingAndIsRethrown) {
  for (const bool in_consume : {false, true}) {
    for (int threads : {1, 4}) {
      std::atomic<std::size_t> consumed{0};
      std::atomic<bool> late{false};
      auto step = [&](std::size_t task, bool consume_step) {
        if (task == 20 && consume_step == in_consume) throw std::runtime_error("task 20");
      };
      EXPECT_THROW(gridkit::detail::ordered_for(
                       10000, threads, [&](int, std::size_t task) { step(task, false); },
                       [&](int, std::size_t task) {
                         step(task, true);
                         if (task > 20) late = true;
                         consumed.fetch_add(1);
                       }),
                   std::runtime_error);
      // Tasks before a failed consume have all been consumed; a failed
      // produce may leave some of them waiting, never consumed.
      if (in_consume) {
        EXPECT_EQ(consumed.load(), 20U) << threads;
      } else {
        EXPECT_LE(consumed.load(), 20U) << threads;
      }
      EXPECT_FALSE(late.load());
    }
  }
}

}  // namespace
