// The thread count of the parallel routines, and the internal pool that runs
// their pieces of work.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "gridkit/utils.hpp"
#include "support/child_process.hpp"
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

TEST(ParallelFor, NoTasksRunsNothing) {
  int ran = 0;
  gridkit::detail::parallel_for(0, 8, [&](int, std::size_t) { ++ran; });
  EXPECT_EQ(ran, 0);
}

}  // namespace
