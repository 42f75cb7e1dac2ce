// What a run may take of the machine: the threads it starts, the memory of a
// quiet run, and a picture refused up front when its file system cannot
// hold it.
#include "run_limits.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/private_mount.hpp"
#include "support/sanitizers.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using fractal::detail::free_space_problem;
using fractal::detail::threads_to_start;
using gridkit::test::read_file;

int cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

TEST(ThreadsToStart, AtMostOnePerTileAndAFewPerCpu) {
  const int cap = fractal::detail::threads_per_cpu * cpus();
  struct Case {
    int wanted;
    std::uint64_t tiles;
    int want;
  };
  for (const Case& c : std::vector<Case>{{1, 100, 1},
                                         {0, 100, 1},
                                         {3, 2, 2},
                                         {5, 0, 1},
                                         {100000, 4883, std::min(cap, 4883)},
                                         {std::numeric_limits<int>::max(), 1U << 30, cap},
                                         {cap, 1U << 30, cap}}) {
    EXPECT_EQ(threads_to_start(c.wanted, c.tiles), c.want)
        << "wanted " << c.wanted << ", tiles " << c.tiles;
  }
}

TEST(FreeSpace, RefusesWhatCannotFitUnlessTheTargetIsNoRegularFile) {
  const gridkit::test::ScratchDir scratch;
  const std::string fresh = scratch.file("fresh");
  const std::string existing = scratch.write("existing", "old");
  const std::string fifo = scratch.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  for (const std::string& path : {fresh, existing}) {
    EXPECT_EQ(free_space_problem(path, 1000), "") << path;
    const std::string why = free_space_problem(path, huge);
    EXPECT_EQ(why.rfind("cannot write '" + path + "': it needs " + std::to_string(huge) +
                            " bytes, its file system has ",
                        0),
              0U)
        << why;
    EXPECT_TRUE(why.ends_with(" bytes free")) << why;
  }
  EXPECT_EQ(free_space_problem(fifo, huge), "");
  // A directory that does not exist: the open tells why.
  EXPECT_EQ(free_space_problem(scratch.file("none") + "/file", huge), "");
  EXPECT_EQ(read_file(existing), "old");
}

// A 200 x 100 picture is 520,100 bytes; the private tmpfs holds 256 KiB. The
// run stops before its first iteration (OutputFile opens later still).
TEST(FreeSpace, ProgramRefusesAPictureItsDiskCannotHold) {
  const gridkit::test::ScratchDir scratch;
  const std::string dir = scratch.path().string();
  const auto r = gridkit::test::run_program(
      FRACTAL_EXE, dir,
      [dir] {
        if (std::string why = gridkit::test::small_tmpfs(dir, 256 << 10); !why.empty()) return why;
        return chdir(dir.c_str()) == 0 ? std::string()
                                       : std::string("chdir: ") + std::strerror(errno);
      },
      {"--size", "200x100"});
  if (!r.setup_error.empty()) GTEST_SKIP() << "no private small disk here: " << r.setup_error;
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "");
  const std::string prefix =
      "fractal: cannot write 'fractal_ft.dat': it needs 520100 bytes, its file system has ";
  EXPECT_EQ(r.err.rfind(prefix, 0), 0U) << r.err;
  EXPECT_TRUE(r.err.ends_with(" bytes free\n")) << r.err;
}

// A child's setup: caps its address space at 40 MB.
std::string cap_address_space() {
  constexpr rlim_t limit = rlim_t{40} << 20;
  const rlimit rl{limit, limit};
  return setrlimit(RLIMIT_AS, &rl) == 0 ? std::string() : std::string(std::strerror(errno));
}

// Without the progress lines the picture is computed tile by tile: under an
// address-space cap that the rounds' storage of this grid cannot fit in (its
// colours alone are 16 MB, see faults_test), the quiet run completes.
TEST(QuietMemory, FitsWhereTheRoundsCannot) {
#ifdef GRIDKIT_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
#endif
  const gridkit::test::ScratchDir scratch;
  const std::vector<std::string> args = {"--size", "4000", "--iterations", "20", "--threads", "2"};
  std::vector<std::string> quiet = args;
  quiet.emplace_back("--quiet");
  const auto fits =
      gridkit::test::run_program(FRACTAL_EXE, scratch.path().string(), cap_address_space, quiet);
  ASSERT_EQ(fits.setup_error, "");
  EXPECT_EQ(fits.exit_status, 0) << fits.err;
  EXPECT_EQ(fs::file_size(scratch.path() / "fractal_ft.dat"), 4000U * (4000 * 26 + 1));

  const auto rounds =
      gridkit::test::run_program(FRACTAL_EXE, scratch.path().string(), cap_address_space, args);
  ASSERT_EQ(rounds.setup_error, "");
  EXPECT_NE(rounds.exit_status, 0);
  EXPECT_NE(rounds.err.find("cannot allocate"), std::string::npos) << rounds.err;
}

// One row of many points takes as little: no axis is held whole, so a row
// of 8 million points (64 MB of axis) fits under the same cap.
TEST(QuietMemory, AWideRowFitsToo) {
#ifdef GRIDKIT_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
#endif
  const gridkit::test::ScratchDir scratch;
  const auto r = gridkit::test::run_program(
      FRACTAL_EXE, scratch.path().string(), cap_address_space,
      {"--size", "8000000x1", "--iterations", "1", "--threads", "2", "--quiet"});
  ASSERT_EQ(r.setup_error, "");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(fs::file_size(scratch.path() / "fractal_ft.dat"), 8000000U * 26 + 1);
}

}  // namespace
