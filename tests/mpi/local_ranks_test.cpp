// How fractal-mpi's ranks on one machine split its CPUs, and the shared
// memory transports it picks when the whole job runs on one machine.
#include "local_ranks.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// The range is half-open: cpus(2, 6) holds CPUs 2 to 5, and first == end gives an empty set.
cpu_set_t cpus(int first, int end) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c = first; c < end; ++c) CPU_SET(c, &set);
  return set;
}

struct ShareCase {
  const char* what;
  std::vector<cpu_set_t> sets;
  std::vector<int> want;  // per rank
};

TEST(ThreadShare, SplitsSharedCpusAndKeepsOwnOnes) {
  // CPUs that several ranks may use are divided among them, with the remainder going to the lower
  // ranks: 15 CPUs for two ranks give 8 and 7. In the overlapping case each rank has two CPUs to
  // itself and gets one of the shared pair 2 and 3, hence 3. A rank's count stays at 1 even when
  // three ranks share two CPUs.
  const std::vector<ShareCase> cases = {
      {"one rank keeps all", {cpus(0, 15)}, {15}},
      {"two ranks on 15 CPUs", {cpus(0, 15), cpus(0, 15)}, {8, 7}},
      {"four ranks on 15 CPUs", {cpus(0, 15), cpus(0, 15), cpus(0, 15), cpus(0, 15)},
       {4, 4, 4, 3}},
      {"each bound to a core", {cpus(0, 1), cpus(1, 2)}, {1, 1}},
      {"disjoint halves", {cpus(0, 8), cpus(8, 16)}, {8, 8}},
      {"more ranks than CPUs", {cpus(0, 2), cpus(0, 2), cpus(0, 2)}, {1, 1, 1}},
      {"overlapping", {cpus(0, 4), cpus(2, 6)}, {3, 3}},
  };
  for (const ShareCase& c : cases) {
    for (std::size_t r = 0; r < c.sets.size(); ++r) {
      EXPECT_EQ(fractal::detail::thread_share(c.sets, r), c.want[r]) << c.what << ", rank " << r;
    }
  }
}

struct EnvCase {
  const char* what;
  const char* size;
  const char* local;
  const char* btl_before;  // nullptr: unset
  const char* btl_after;   // nullptr: unset
};

TEST(PreferSharedMemory, OnlyWhenEveryRankIsLocalAndNothingIsSet) {
  const std::vector<EnvCase> cases = {
      {"one machine", "4", "4", nullptr, "self,vader"},
      {"several machines", "4", "2", nullptr, nullptr},
      {"no launcher", nullptr, nullptr, nullptr, nullptr},
      {"the user's choice stays", "2", "2", "self,tcp", "self,tcp"},
  };
  for (const EnvCase& c : cases) {
    // The environment outlasts a case: the first one ends with btl and pml set, which the second
    // expects to be unset, so each case starts by clearing them.
    for (const char* name : {"OMPI_COMM_WORLD_SIZE", "OMPI_COMM_WORLD_LOCAL_SIZE", "OMPI_MCA_pml",
                             "OMPI_MCA_btl", "OMPI_MCA_btl_vader_single_copy_mechanism"}) {
      ::unsetenv(name);
    }
    if (c.size != nullptr) ::setenv("OMPI_COMM_WORLD_SIZE", c.size, 1);
    if (c.local != nullptr) ::setenv("OMPI_COMM_WORLD_LOCAL_SIZE", c.local, 1);
    if (c.btl_before != nullptr) ::setenv("OMPI_MCA_btl", c.btl_before, 1);
    fractal::detail::prefer_shared_memory();
    const char* const btl = std::getenv("OMPI_MCA_btl");
    const char* const pml = std::getenv("OMPI_MCA_pml");
    // When the transport is not chosen, pml must stay unset along with btl.
    if (c.btl_after == nullptr) {
      EXPECT_EQ(btl, nullptr) << c.what;
      EXPECT_EQ(pml, nullptr) << c.what;
    } else {
      // A null pointer must not reach std::string, so a missing variable ends the test here.
      ASSERT_NE(btl, nullptr) << c.what;
      EXPECT_EQ(std::string(btl), c.btl_after) << c.what;
      // pml is expected even where the user's own btl, "self,tcp", is kept.
      ASSERT_NE(pml, nullptr) << c.what;
      EXPECT_EQ(std::string(pml), "ob1") << c.what;
    }
  }
}

}  // namespace
