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

}  // namespace
