// File-system and memory faults injected under the fractal program and under
// savetxt: each must end in a diagnostic on standard error that names what
// failed, with a non-zero exit status, leave an earlier "fractal_ft.dat" as it
// was and no temporary file behind, and leave "coord_ft.dat" alone once
// "fractal_ft.dat" has failed.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "gridkit/types.hpp"
#include "gridkit/utils.hpp"
#include "support/child_process.hpp"
#include "support/param_name.hpp"
#include "support/read_only_dir.hpp"
#include "support/sanitizers.hpp"
#include "support/scratch_dir.hpp"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

namespace {

namespace fs = std::filesystem;
using gridkit::test::ChildSetup;
using gridkit::test::read_file;

constexpr const char* kCoordSentinel = "coordinates of an earlier run\n";

// A fresh directory per test holding an earlier "coord_ft.dat", so that any
// write to it after "fractal_ft.dat" failed shows.
class FaultDir : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(dir_ / "coord_ft.dat") << kCoordSentinel; }

  void expect_coord_untouched() const {
    EXPECT_EQ(read_file(dir_ / "coord_ft.dat"), kCoordSentinel)
        << "coord_ft.dat was written after fractal_ft.dat had failed";
  }

  // The names in the directory, sorted.
  [[nodiscard]] std::vector<std::string> names() const { return gridkit::test::names_in(dir_); }

  gridkit::test::ScratchDir scratch_;
  const fs::path dir_ = scratch_.path();
};

enum class Fault {
  read_only_mount,
  no_write_permission,
  target_is_directory,
  disk_full,
  file_too_large
};

struct FaultCase {
  const char* name;
  Fault fault;
  int reason;  // errno the diagnostic must spell out
};

std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.name; }

// EROFS: the directory sits on a read-only mount; holds for root too.
constexpr FaultCase kReadOnlyMount{"ReadOnlyMount", Fault::read_only_mount, EROFS};
// EACCES: the directory lacks write permission (root drops to nobody).
constexpr FaultCase kNoWritePermission{"NoWritePermission", Fault::no_write_permission, EACCES};
// EISDIR: the open itself fails although the directory is writable.
constexpr FaultCase kTargetIsDirectory{"TargetIsDirectory", Fault::target_is_directory, EISDIR};
// ENOSPC: the open succeeds and only the writes (or the close) fail.
constexpr FaultCase kDiskFull{"DiskFull", Fault::disk_full, ENOSPC};
// EFBIG: a file size limit stops the writes part way into an earlier file's
// replacement, which must leave that file as it was.
constexpr FaultCase kFileTooLarge{"FileTooLarge", Fault::file_too_large, EFBIG};

constexpr const char* kFractalSentinel = "picture of an earlier run\n";

class FileFault : public FaultDir, public ::testing::WithParamInterface<FaultCase> {
 protected:
  // Prepares the fault in the directory; returns what the child must still do
  // (empty when nothing). Sets skip_reason_ when this machine cannot inject it.
  ChildSetup arrange(Fault fault) {
    const std::string dir = dir_.string();
    ChildSetup setup;
    switch (fault) {
      case Fault::read_only_mount:
        setup = [dir] { return gridkit::test::read_only_mount(dir); };
        break;
      case Fault::no_write_permission:
        setup = [dir] { return gridkit::test::no_write_permission(dir); };
        break;
      case Fault::target_is_directory:
        fs::create_directory(dir_ / "fractal_ft.dat");
        break;
      case Fault::disk_full:
        // A link to a private full device, written through directly.
        if (const std::string why = scratch_.make_full_device("full"); !why.empty()) {
          skip_reason_ = "no private full device here: " + why;
          return setup;
        }
        fs::create_symlink("full", dir_ / "fractal_ft.dat");
        break;
      case Fault::file_too_large:
        std::ofstream(dir_ / "fractal_ft.dat") << kFractalSentinel;
        setup = [] {
          std::signal(SIGXFSZ, SIG_IGN);  // kept across exec: writes fail with EFBIG
          const rlimit limit{1 << 20, 1 << 20};
          return setrlimit(RLIMIT_FSIZE, &limit) == 0 ? std::string() : std::strerror(errno);
        };
        break;
    }
    arranged_ = names();
    if (setup) {
      if (const std::string why = gridkit::test::try_setup(dir, setup); !why.empty()) {
        skip_reason_ = "cannot inject this fault here: " + why;
      }
    }
    return setup;
  }

  // After a failure: the directory holds what was arranged and an earlier
  // "fractal_ft.dat" still holds its text.
  void expect_nothing_replaced(Fault fault) const {
    EXPECT_EQ(names(), arranged_) << "a file was created or removed";
    if (fault == Fault::file_too_large) {
      EXPECT_EQ(read_file(dir_ / "fractal_ft.dat"), kFractalSentinel);
    }
  }

  std::string skip_reason_;
  std::vector<std::string> arranged_;
};

// The whole program: it must stop at the first file with the file's name and
// the OS reason, before any work when the file cannot be opened, and at the
// failed write, without announcing a save, when it cannot be written.
TEST_P(FileFault, FractalStopsAtFirstFile) {
  const FaultCase& c = GetParam();
  const ChildSetup setup = arrange(c.fault);
  if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;

  const auto r = gridkit::test::run_program(FRACTAL_EXE, dir_.string(), setup);
  ASSERT_EQ(r.setup_error, "");
  ASSERT_TRUE(r.exited) << "killed by signal " << r.signal << "\n" << r.err;
  EXPECT_NE(r.exit_status, 0);
  EXPECT_NE(r.err.find("fractal_ft.dat"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(std::strerror(c.reason)), std::string::npos) << r.err;
  std::string progress;
  for (int n = 1; n <= 100; ++n) progress += "Iteration " + std::to_string(n) + "\n";
  if (c.fault == Fault::disk_full || c.fault == Fault::file_too_large) {
    EXPECT_TRUE(progress.starts_with(r.out)) << r.out;
  } else {
    EXPECT_EQ(r.out, "");
  }
  expect_coord_untouched();
  expect_nothing_replaced(c.fault);
}

// savetxt alone, on a matrix whose first line overflows the stream buffer so
// that a full disk shows at a write (test_savetxt covers the close).
class SavetxtFault : public FileFault {};

TEST_P(SavetxtFault, StopsWithFileAndReason) {
  const FaultCase& c = GetParam();
  const ChildSetup setup = arrange(c.fault);
  if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;

  const std::string dir = dir_.string();
  EXPECT_EXIT(
      {
        if (chdir(dir.c_str()) != 0 || (setup && !setup().empty())) {
          std::fputs("fault setup failed in the child\n", stderr);
          std::_Exit(0);
        }
        gridkit::savetxt("fractal_ft.dat", gridkit::RealMatrix(1000, 1000));
      },
      [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
      std::string("fractal_ft\\.dat.*") + std::strerror(c.reason));
  expect_nothing_replaced(c.fault);
}

INSTANTIATE_TEST_SUITE_P(Faults, FileFault,
                         ::testing::Values(kReadOnlyMount, kNoWritePermission, kTargetIsDirectory,
                                           kDiskFull, kFileTooLarge),
                         gridkit::test::name_by(&FaultCase::name));
// A directory in the file's place is covered by test_savetxt.
INSTANTIATE_TEST_SUITE_P(Faults, SavetxtFault,
                         ::testing::Values(kReadOnlyMount, kNoWritePermission, kDiskFull,
                                           kFileTooLarge),
                         gridkit::test::name_by(&FaultCase::name));

// Address-space limits below what the grids need. The sanitizer runtime
// reserves terabytes of address space, so no such limit can apply to a
// sanitized program.
const char* sanitizer_defeats_limit() {
#ifdef GRIDKIT_ASAN
  return "AddressSanitizer reserves terabytes of address space; a memory limit cannot apply";
#else
  return nullptr;
#endif
}

// Under valgrind, which runs the test process but not the programs it starts,
// a failed operator new aborts instead of throwing std::bad_alloc.
const char* limit_unusable_in_process() {
  if (const char* why = sanitizer_defeats_limit()) return why;
  if (RUNNING_ON_VALGRIND) return "valgrind's operator new aborts instead of throwing bad_alloc";
  return nullptr;
}

// Caps this process's address space; empty text on success.
std::string limit_address_space(rlim_t bytes) {
  const rlimit rl{bytes, bytes};
  return setrlimit(RLIMIT_AS, &rl) == 0 ? std::string() : std::strerror(errno);
}

struct MemoryCase {
  const char* name;
  long mebibytes;  // the address-space cap
  std::vector<std::string> args;
};

class FractalMemory : public FaultDir, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(FractalMemory, StopsNamingTheAllocation) {
  if (const char* why = sanitizer_defeats_limit()) GTEST_SKIP() << why;
  const rlim_t limit = static_cast<rlim_t>(GetParam().mebibytes) << 20;
  const auto r = gridkit::test::run_program(
      FRACTAL_EXE, dir_.string(), [limit] { return limit_address_space(limit); }, GetParam().args);
  ASSERT_EQ(r.setup_error, "");
  ASSERT_TRUE(r.exited) << "killed by signal " << r.signal << "\n" << r.err;
  EXPECT_NE(r.exit_status, 0);
  EXPECT_NE(r.err.find("allocate"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(std::strerror(ENOMEM)), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Saving"), std::string::npos) << "claims to save without its grids";
  // Nor a temporary left behind: only the earlier coordinates.
  EXPECT_EQ(names(), std::vector<std::string>{"coord_ft.dat"});
  expect_coord_untouched();
}

// Below what the run needs on any number of threads: the program itself
// fits (in about 8 MiB), its work storage not (the default run needs about
// 12 MiB on one or two threads, more on more; the 4000 x 4000 run's colours
// alone are 16 MB).
INSTANTIATE_TEST_SUITE_P(Faults, FractalMemory,
                         ::testing::Values(MemoryCase{"default_10MiB", 10, {}},
                                           MemoryCase{"size_4000_40MiB", 40, {"--size", "4000"}}),
                         gridkit::test::name_by(&MemoryCase::name));

// A picture whose text no file may hold (2^31 - 1 points square, 1.2e20
// bytes) is refused before anything is allocated, computed or opened. The
// address-space cap keeps a regression from taking the machine's memory.
TEST_F(FaultDir, PictureBeyondAnyFileSizeIsRefusedAtOnce) {
  if (const char* why = sanitizer_defeats_limit()) GTEST_SKIP() << why;
  const auto r = gridkit::test::run_program(FRACTAL_EXE, dir_.string(),
                                            [] { return limit_address_space(rlim_t{1} << 30); },
                                            {"--size", "2147483647"});
  ASSERT_EQ(r.setup_error, "");
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err, "fractal: cannot write 'fractal_ft.dat': File too large\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(dir_ / "fractal_ft.dat"));
  expect_coord_untouched();
}

// Address space in use by this process now, in bytes.
rlim_t address_space_in_use() {
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// savetxt under a tight limit either writes the whole matrix or stops with
// the file name and the reason; it never crashes nor returns with less.
class SavetxtMemory : public FaultDir, public ::testing::WithParamInterface<long> {};

TEST_P(SavetxtMemory, CompletesOrStopsNamingTheFile) {
  if (const char* why = limit_unusable_in_process()) GTEST_SKIP() << why;
  const std::string dir = dir_.string();
  const rlim_t headroom = static_cast<rlim_t>(GetParam()) << 10;
  constexpr int cols = 2'000'000;
  // One line of 26 characters a value and the line-feed.
  constexpr std::uintmax_t full_size = std::uintmax_t{cols} * 26 + 1;
  EXPECT_EXIT(
      {
        if (chdir(dir.c_str()) != 0) std::_Exit(0);
        gridkit::RealMatrix m(1, cols);
        if (!limit_address_space(address_space_in_use() + headroom).empty()) std::_Exit(0);
        gridkit::savetxt("fractal_ft.dat", m);
        const bool whole = fs::file_size("fractal_ft.dat") == full_size;
        std::fputs(whole ? "savetxt completed\n" : "savetxt returned a partial file\n", stderr);
        std::exit(whole ? 3 : 0);
      },
      [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
      "fractal_ft\\.dat.*Cannot allocate memory|savetxt completed");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SavetxtMemory,
    ::testing::Values(16384L,  // enough to stream the line, not to hold its 52 MB whole
                      64L),    // not even a buffer of a few hundred KiB
    [](const auto& info) { return std::to_string(info.param) + "KiB"; });

}  // namespace
