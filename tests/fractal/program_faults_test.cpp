// fractal and fractal-png under faults that strike while they write their
// files: a SIGKILL, a full disk, a file-size limit and a second run in the
// same directory. Each output is afterwards either the earlier file, byte
// for byte, or the complete new one (the bytes of an undisturbed run); a
// failure the program survives leaves no temporary file behind and ends in a
// diagnostic naming the file and the reason, with exit status 2.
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
#include <cmath>
#include <csignal>
#include <cstdint>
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
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using gridkit::test::ChildSetup;
using gridkit::test::read_file;

// ---- the programs -----------------------------------------------------------

struct Program {
  const char* name;
  const char* exe;
  std::vector<const char*> outputs;  // in the order the program writes them
  bool takes_inputs;                 // reads fractal's two files, given by path
};

const Program kFractal{"fractal", FRACTAL_EXE, {"fractal_ft.dat", "coord_ft.dat"}, false};
const Program kFractalPng{"fractal_png", FRACTAL_PNG_EXE, {"picture.png"}, true};

// fractal-png's input: a noisy 400 x 500 picture, whose PNG (about 600 KB)
// outgrows the limits below, in a directory of its own for the whole test
// program.
const gridkit::test::ScratchDir& inputs() {
  static const gridkit::test::ScratchDir dir;
  static const bool filled = [] {
    gridkit::RealMatrix values(400, 500);
    std::uint32_t state = 12345;
    for (std::size_t k = 0; k < values.size(); ++k) {
      state = state * 1664525u + 1013904223u;
      values.data()[k] = std::log(1.0 + static_cast<double>(state >> 24));
    }
    gridkit::savetxt(dir.file("fractal_ft.dat"), values);
    gridkit::RealMatrix window(4, 1);
    window(1, 1) = -2.0;
    window(2, 1) = 1.0;
    window(3, 1) = -1.5;
    window(4, 1) = 1.5;
    gridkit::savetxt(dir.file("coord_ft.dat"), window);
    return true;
  }();
  (void)filled;
  return dir;
}

std::vector<std::string> arguments(const Program& p) {
  if (!p.takes_inputs) return {};
  return {inputs().file("fractal_ft.dat"), inputs().file("coord_ft.dat"), "-o", p.outputs[0]};
}

// ---- starting, watching and stopping runs ----------------------------------

struct Outcome {
  bool exited = false;
  int status = -1;  // when exited
  int signal = 0;   // when killed
  std::string out;
  std::string err;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  if (o.exited) {
    os << "exit status " << o.status;
  } else {
    os << "killed by signal " << o.signal;
  }
  return os << ", stderr: " << o.err;
}

// A run of `p` in `dir`, its standard output and error going to files in
// `logs` (never in `dir`, whose writes are watched).
class ProgramRun {
 public:
  ProgramRun(const Program& p, const fs::path& dir, const fs::path& logs, const std::string& tag,
             const ChildSetup& setup)
      : out_(logs / (tag + ".out")), err_(logs / (tag + ".err")) {
    std::vector<std::string> args = arguments(p);
    std::vector<char*> argv = {const_cast<char*>(p.exe)};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
          chdir(dir.c_str()) != 0 || (setup && !setup().empty())) {
        _exit(126);
      }
      execv(p.exe, argv.data());
      _exit(127);
    }
  }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;
  ~ProgramRun() {
    if (!done_ && pid_ > 0) {
      kill(pid_, SIGKILL);
      wait();
    }
  }

  [[nodiscard]] bool started() const { return pid_ > 0; }
  void kill_now() const { kill(pid_, SIGKILL); }

  // True once the run has ended (without waiting for it).
  bool ended() {
    if (!done_ && reap(WNOHANG)) done_ = true;
    return done_;
  }

  const Outcome& wait() {
    if (!done_) done_ = reap(0);
    outcome_.out = read_file(out_);
    outcome_.err = read_file(err_);
    return outcome_;
  }

 private:
  bool reap(int flags) {
    int st = 0;
    pid_t r = 0;
    while ((r = waitpid(pid_, &st, flags)) < 0 && errno == EINTR) {
    }
    if (r != pid_) return false;
    outcome_.exited = WIFEXITED(st);
    outcome_.status = outcome_.exited ? WEXITSTATUS(st) : -1;
    outcome_.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    return true;
  }

  fs::path out_;
  fs::path err_;
  pid_t pid_ = -1;
  bool done_ = false;
  Outcome outcome_;
};

// Reports writes into a directory, through inotify.
class WriteWatch {
 public:
  explicit WriteWatch(const fs::path& dir) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0 && inotify_add_watch(fd_, dir.c_str(), IN_MODIFY) < 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  WriteWatch(const WriteWatch&) = delete;
  WriteWatch& operator=(const WriteWatch&) = delete;
  ~WriteWatch() {
    if (fd_ >= 0) close(fd_);
  }
  [[nodiscard]] bool ok() const { return fd_ >= 0; }

  // Waits up to `ms` milliseconds for a write; true when one came.
  bool wait(int ms) const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
  }

 private:
  int fd_;
};

// Kills `victim` at the first write into the watched directory, unless
// `until` ends first; waits for `until` either way.
void kill_at_first_write(const WriteWatch& watch, ProgramRun& victim, ProgramRun& until) {
  while (!until.ended()) {
    if (watch.wait(1)) {
      victim.kill_now();
      break;
    }
  }
  until.wait();
}

// ---- faults ----------------------------------------------------------------

enum class Fault { killed, disk_full, file_size_limit, concurrent, concurrent_one_killed };

struct FaultCase {
  const char* name;
  Fault fault;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Program* p, std::ostream* os) { *os << p->name; }

const FaultCase kFaults[] = {
    {"KilledMidWrite", Fault::killed},
    {"DiskFull", Fault::disk_full},
    {"FileSizeLimit", Fault::file_size_limit},
    {"TwoRuns", Fault::concurrent},
    {"TwoRunsOneKilled", Fault::concurrent_one_killed},
};

constexpr const char* kEarlier = "file of an earlier run\n";
constexpr rlim_t kLimit = 64 << 10;  // below every output written here

// The file-size limit, with SIGXFSZ left at its default so that the program
// must ignore it itself.
std::string limit_file_size() {
  std::signal(SIGXFSZ, SIG_DFL);
  const rlimit limit{kLimit, kLimit};
  return setrlimit(RLIMIT_FSIZE, &limit) == 0 ? std::string() : std::strerror(errno);
}

// Mounts a tmpfs of kLimit bytes on `dir`, in a mount namespace of this test
// process's own (made on first use) so that nobody else sees it. Returns an
// empty text on success, else why not.
std::string mount_small_disk(const fs::path& dir) {
  if (geteuid() != 0) return "mounting a private tmpfs needs root";
  static std::string unshared = [] {
    if (unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("private mounts: ") + std::strerror(errno);
    }
    return std::string();
  }();
  if (!unshared.empty()) return unshared;
  const std::string options = "size=" + std::to_string(kLimit) + ",mode=0700";
  if (mount("gridkit_small", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return std::string("tmpfs: ") + std::strerror(errno);
  }
  return {};
}

// An undisturbed run's outputs, made once per program.
const std::map<std::string, std::string>& reference(const Program& p) {
  static std::map<std::string, std::map<std::string, std::string>> made;
  auto [it, fresh] = made.try_emplace(p.name);
  if (fresh) {
    const gridkit::test::ScratchDir dir;
    const gridkit::test::ScratchDir logs;
    ProgramRun run(p, dir.path(), logs.path(), "reference", {});
    const Outcome& o = run.wait();
    EXPECT_TRUE(o.exited && o.status == 0) << "the undisturbed run failed: " << o;
    for (const char* name : p.outputs) it->second[name] = read_file(dir.file(name));
  }
  return it->second;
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
  reference(p);  // before any fault: it runs in directories of its own

  if (fault == Fault::disk_full) {
    if (const std::string why = mount_small_disk(dir_); !why.empty()) {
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
      kill_at_first_write(watch, run, run);
      const Outcome& o = run.wait();
      // The kill may come after a short write has finished the run.
      if (o.exited) {
        EXPECT_EQ(o.status, 0) << o;
        expect_all(p, false);
      } else {
        EXPECT_EQ(o.signal, SIGKILL) << o;
        expect_earlier_or_complete(p);
      }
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
      // Only the killed run may have left its temporary.
      EXPECT_LE(names().size(), arranged.size() + 1);
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, ProgramFault,
                         ::testing::Combine(::testing::Values(&kFractal, &kFractalPng),
                                            ::testing::ValuesIn(kFaults)),
                         [](const ::testing::TestParamInfo<Param>& info) {
                           return std::string(std::get<0>(info.param)->name) + "_" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
