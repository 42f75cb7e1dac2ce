// fractal (its text and its .npy files) and fractal-png under faults that
// strike while they write their files: SIGKILL, SIGTERM and SIGINT, a full
// disk, a file-size limit and a second run in the same directory. Each output is afterwards either
// the earlier file, byte for byte, or the complete new one (the bytes of an undisturbed run), and
// the directory holds nothing else: neither a failure the program survives nor a signal, SIGKILL
// included, leaves a temporary behind. A survived failure ends in a diagnostic naming the file and
// the reason, with exit status 2.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "gridkit/types.hpp"
#include "gridkit/utils.hpp"
#include "support/child_process.hpp"
#include "support/program_run.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
// The program runs' support, and the scratch directories and children.
using namespace gridkit::test;  // NOLINT(google-build-using-namespace)

// ---- faults ----------------------------------------------------------------

enum class Fault { killed, disk_full, file_size_limit, concurrent, concurrent_one_killed };

struct FaultCase {
  const char* name;
  Fault fault;
  int signal = SIGKILL;  // killed: the signal sent at the first write
  bool tmpfs = false;    // killed: in a private tmpfs instead of the scratch directory's
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const FaultCase kFaults[] = {
    {"KilledMidWrite", Fault::killed},
    {"TerminatedMidWrite", Fault::killed, SIGTERM},
    {"InterruptedMidWrite", Fault::killed, SIGINT},
    {"KilledMidWriteOnTmpfs", Fault::killed, SIGKILL, true},
    {"DiskFull", Fault::disk_full},
    {"FileSizeLimit", Fault::file_size_limit},
    {"TwoRuns", Fault::concurrent},
    {"TwoRunsOneKilled", Fault::concurrent_one_killed},
};

// Mounts a tmpfs of `bytes` bytes on `dir`, in a mount namespace of this test
// process's own (made on first use) so that nobody else sees it. Returns an
// empty text on success, else why not.
std::string mount_small_disk(const fs::path& dir, std::size_t bytes = kLimit) {
  if (geteuid() != 0) return "mounting a private tmpfs needs root";
  static std::string unshared = [] {
    if (unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("private mounts: ") + std::strerror(errno);
    }
    return std::string();
  }();
  if (!unshared.empty()) return unshared;
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (mount("gridkit_small", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return std::string("tmpfs: ") + std::strerror(errno);
  }
  return {};
}

using Param = std::tuple<const Program*, FaultCase>;

class ProgramFault : public ::testing::TestWithParam<Param> {
 protected:
  ~ProgramFault() override {
    if (mounted_) umount2(scratch_.path().c_str(), MNT_DETACH);
  }

  // The names in the run's directory, sorted.
  [[nodiscard]] std::vector<std::string> names() const { return gridkit::test::names_in(dir_); }

  // Each output is the earlier file or the reference's; once one is the
  // earlier file, so are those written after it.
  void expect_earlier_or_complete(const Program& p) const {
    const auto& want = reference(p);
    bool earlier_seen = false;
    for (const char* name : p.outputs) {
      const std::string now = read_file(dir_ / name);
      const bool earlier = now == kEarlier;
      EXPECT_TRUE(earlier || now == want.at(name))
          << name << " is neither the earlier file nor complete (" << now.size() << " bytes of "
          << want.at(name).size() << ")";
      EXPECT_FALSE(earlier_seen && !earlier) << name << " was written after an earlier one failed";
      earlier_seen = earlier_seen || earlier;
    }
  }

  void expect_all(const Program& p, bool earlier) const {
    const auto& want = reference(p);
    for (const char* name : p.outputs) {
      const std::string now = read_file(dir_ / name);
      EXPECT_TRUE(now == (earlier ? std::string(kEarlier) : want.at(name)))
          << name << " holds " << now.size() << " bytes, not the "
          << (earlier ? "earlier file" : "complete new one");
    }
  }

  gridkit::test::ScratchDir scratch_;
  gridkit::test::ScratchDir logs_;
  const fs::path dir_ = scratch_.path();
  bool mounted_ = false;
};

TEST_P(ProgramFault, OutputsAreTheEarlierOrTheComplete) {
  const Program& p = *std::get<0>(GetParam());
  const Fault fault = std::get<1>(GetParam()).fault;
  const int signal = std::get<1>(GetParam()).signal;
  reference(p);  // before any fault: it runs in directories of its own

  if (fault == Fault::disk_full || std::get<1>(GetParam()).tmpfs) {
    const std::size_t bytes = fault == Fault::disk_full ? kLimit : std::size_t{256} << 20;
    if (const std::string why = mount_small_disk(dir_, bytes); !why.empty()) {
      GTEST_SKIP() << "no private small disk here: " << why;
    }
    mounted_ = true;
  }
  for (const char* name : p.outputs) scratch_.write(name, kEarlier);
  const std::vector<std::string> arranged = names();
  const fs::path logs = logs_.path();

  switch (fault) {
    case Fault::killed: {
      const WriteWatch watch(dir_);
      ASSERT_TRUE(watch.ok()) << "inotify: " << std::strerror(errno);
      ProgramRun run(p, dir_, logs, "a", {});
      ASSERT_TRUE(run.started());
      kill_at_first_write(watch, run, run, signal);
      const Outcome& o = run.wait();
      // The kill may come after a short write has finished the run.
      if (o.exited) {
        EXPECT_EQ(o.status, 0) << o;
        expect_all(p, false);
      } else {
        EXPECT_EQ(o.signal, signal) << o;
        expect_earlier_or_complete(p);
      }
      EXPECT_EQ(names(), arranged) << "a temporary file was left behind";
      break;
    }
    case Fault::disk_full:
    case Fault::file_size_limit: {
      const bool full = fault == Fault::disk_full;
      ProgramRun run(p, dir_, logs, "a", full ? ChildSetup{} : ChildSetup{limit_file_size});
      ASSERT_TRUE(run.started());
      const Outcome& o = run.wait();
      ASSERT_TRUE(o.exited) << o;
      EXPECT_EQ(o.status, 2) << o;
      EXPECT_NE(o.err.find(std::string("'") + p.outputs[0] + "'"), std::string::npos) << o.err;
      // A picture larger than the disk's free space is refused before the
      // run (fractal): the message gives the sizes instead of the reason.
      EXPECT_TRUE(o.err.find(std::strerror(full ? ENOSPC : EFBIG)) != std::string::npos ||
                  (full && o.err.find(" bytes free") != std::string::npos))
          << o.err;
      EXPECT_EQ(names(), arranged) << "a temporary file was left behind";
      expect_all(p, true);
      break;
    }
    case Fault::concurrent: {
      ProgramRun a(p, dir_, logs, "a", {});
      ProgramRun b(p, dir_, logs, "b", {});
      ASSERT_TRUE(a.started() && b.started());
      for (ProgramRun* run : {&a, &b}) {
        const Outcome& o = run->wait();
        EXPECT_TRUE(o.exited && o.status == 0) << o;
        EXPECT_EQ(o.err, "");
      }
      EXPECT_EQ(names(), arranged) << "a temporary file was left behind";
      expect_all(p, false);
      break;
    }
    case Fault::concurrent_one_killed: {
      // The second run dies in its write (or the first run's): the first
      // must still leave its complete files and report success.
      const WriteWatch watch(dir_);
      ASSERT_TRUE(watch.ok()) << "inotify: " << std::strerror(errno);
      ProgramRun a(p, dir_, logs, "a", {});
      ProgramRun b(p, dir_, logs, "b", {});
      ASSERT_TRUE(a.started() && b.started());
      kill_at_first_write(watch, b, a);
      const Outcome& o = a.wait();
      EXPECT_TRUE(o.exited && o.status == 0) << o;
      b.wait();
      expect_all(p, false);
      EXPECT_EQ(names(), arranged) << "a temporary file was left behind";
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, ProgramFault,
                         ::testing::Combine(::testing::Values(&kFractal, &kFractalNpy,
                                                              &kFractalPng),
                                            ::testing::ValuesIn(kFaults)),
                         [](const ::testing::TestParamInfo<Param>& info) {
                           return std::string(std::get<0>(info.param)->name) + "_" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
