// fractal and fractal-png under faults that strike while they write their
// files: SIGKILL, SIGTERM and SIGINT, a full disk, a file-size limit and a
// second run in the same directory. Each output is afterwards either the
// earlier file, byte for byte, or the complete new one (the bytes of an
// undisturbed run), and the directory holds nothing else: neither a failure
// the program survives nor a signal, SIGKILL included, leaves a temporary
// behind. A survived failure ends in a diagnostic naming the file and the
// reason, with exit status 2.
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
  void kill_now(int signal = SIGKILL) const { kill(pid_, signal); }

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

  // After wait(): the name of the file first written (for a file without a
  // name, whatever the kernel calls it).
  [[nodiscard]] std::string written_name() const {
    alignas(inotify_event) char buf[sizeof(inotify_event) + NAME_MAX + 1];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n < static_cast<ssize_t>(sizeof(inotify_event))) return {};
    const auto* e = reinterpret_cast<const inotify_event*>(buf);
    return e->len > 0 ? std::string(e->name) : std::string();
  }

 private:
  int fd_;
};

// Sends `signal` to `victim` at the first write into the watched directory,
// unless `until` ends first; waits for `until` either way.
void kill_at_first_write(const WriteWatch& watch, ProgramRun& victim, ProgramRun& until,
                         int signal = SIGKILL) {
  while (!until.ended()) {
    if (watch.wait(1)) {
      victim.kill_now(signal);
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
  int signal = SIGKILL;  // killed: the signal sent at the first write
  bool tmpfs = false;    // killed: in a private tmpfs instead of the scratch directory's
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Program* p, std::ostream* os) { *os << p->name; }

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

constexpr const char* kEarlier = "file of an earlier run\n";
constexpr rlim_t kLimit = 64 << 10;  // below every output written here

// The file-size limit, with SIGXFSZ left at its default so that the program
// must ignore it itself.
std::string limit_file_size() {
  std::signal(SIGXFSZ, SIG_DFL);
  const rlimit limit{kLimit, kLimit};
  return setrlimit(RLIMIT_FSIZE, &limit) == 0 ? std::string() : std::strerror(errno);
}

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
      EXPECT_NE(o.err.find(std::strerror(full ? ENOSPC : EFBIG)), std::string::npos) << o.err;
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
                         ::testing::Combine(::testing::Values(&kFractal, &kFractalPng),
                                            ::testing::ValuesIn(kFaults)),
                         [](const ::testing::TestParamInfo<Param>& info) {
                           return std::string(std::get<0>(info.param)->name) + "_" +
                                  std::get<1>(info.param).name;
                         });

// ---- standard streams, pairs, stopping ----------------------------------------

// A closed standard stream is no place for a file: with descriptors 0, 1 and
// 2 closed (or only 1), a run still writes its complete files and nothing
// else.
TEST(ProgramStreams, ClosedStandardStreamsTakeNoFile) {
  for (const Program* p : {&kFractal, &kFractalPng}) {
    for (const int last_closed : {1, 2}) {
      const auto& want = reference(*p);
      const gridkit::test::ScratchDir dir;
      for (const char* name : p->outputs) dir.write(name, kEarlier);
      std::vector<std::string> args = arguments(*p);
      std::vector<char*> argv = {const_cast<char*>(p->exe)};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        for (int fd = last_closed == 1 ? 1 : 0; fd <= last_closed; ++fd) close(fd);
        execv(p->exe, argv.data());
        _exit(127);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << p->name << " with descriptors up to " << last_closed << " closed: " << status;
      for (const char* name : p->outputs) {
        EXPECT_TRUE(read_file(dir.file(name)) == want.at(name))
            << p->name << ": " << name << " is not the complete new file";
      }
      std::vector<std::string> outputs(p->outputs.begin(), p->outputs.end());
      std::sort(outputs.begin(), outputs.end());
      EXPECT_EQ(gridkit::test::names_in(dir.path()), outputs);
    }
  }
}

// "-" is standard output: the files' bytes come there, in order, and no
// progress line comes between them; nothing is written in the directory.
TEST(ProgramStreams, DashIsStandardOutput) {
  const gridkit::test::ScratchDir files;
  const gridkit::test::ScratchDir dashes;
  const auto to_files = gridkit::test::run_program(FRACTAL_EXE, files.str(), {}, {"--size", "9"});
  const auto to_dash = gridkit::test::run_program(FRACTAL_EXE, dashes.str(), {},
                                                  {"--size", "9", "--output", "-", "--coord", "-"});
  ASSERT_EQ(to_files.exit_status, 0) << to_files.err;
  ASSERT_EQ(to_dash.exit_status, 0) << to_dash.err;
  EXPECT_TRUE(to_dash.out ==
              read_file(files.file("fractal_ft.dat")) + read_file(files.file("coord_ft.dat")));
  EXPECT_TRUE(gridkit::test::names_in(dashes.path()).empty());

  const std::vector<std::string> in = {files.file("fractal_ft.dat"), files.file("coord_ft.dat")};
  std::vector<std::string> png_args = in;
  png_args.insert(png_args.end(), {"-o", "picture.png"});
  const auto png_file = gridkit::test::run_program(FRACTAL_PNG_EXE, files.str(), {}, png_args);
  png_args.back() = "-";
  const auto png_dash = gridkit::test::run_program(FRACTAL_PNG_EXE, dashes.str(), {}, png_args);
  ASSERT_EQ(png_file.exit_status, 0) << png_file.err;
  ASSERT_EQ(png_dash.exit_status, 0) << png_dash.err;
  EXPECT_TRUE(png_dash.out == read_file(files.file("picture.png")));
  EXPECT_TRUE(gridkit::test::names_in(dashes.path()).empty());
}

// The two files of a run are a pair: when the window's file cannot be
// opened, or cannot be written once the picture is done, neither file is
// replaced and nothing is left behind. A file that cannot be opened stops the
// run before its work.
TEST(FractalPair, AWindowFileThatFailsKeepsTheEarlierPicture) {
  const struct {
    const char* coord;
    int reason;
    bool before_work;
  } cases[] = {
      {"missing/c.dat", ENOENT, true},
      {"subdir", EISDIR, true},
      {"full", ENOSPC, false},  // a private full device
  };
  for (const auto& c : cases) {
    const gridkit::test::ScratchDir dir;
    dir.write("fractal_ft.dat", kEarlier);
    fs::create_directory(dir.path() / "subdir");
    if (const std::string why = dir.make_full_device("full"); !why.empty()) {
      if (c.reason == ENOSPC) {
        std::printf("skipped the full device: %s\n", why.c_str());
        continue;
      }
    }
    const std::vector<std::string> arranged = gridkit::test::names_in(dir.path());
    const auto r = gridkit::test::run_program(FRACTAL_EXE, dir.str(), {},
                                              {"--size", "64", "--coord", c.coord});
    ASSERT_EQ(r.setup_error, "");
    EXPECT_TRUE(r.exited && r.exit_status == 2) << c.coord << ": " << r.exit_status << r.err;
    EXPECT_EQ(r.err, std::string("fractal: ") +
                         (c.before_work ? "cannot open '" : "cannot write '") + c.coord +
                         "': " + std::strerror(c.reason) + "\n");
    EXPECT_EQ(r.out.empty(), c.before_work) << c.coord << ": " << r.out;
    EXPECT_EQ(read_file(dir.file("fractal_ft.dat")), kEarlier) << c.coord;
    EXPECT_EQ(gridkit::test::names_in(dir.path()), arranged) << c.coord;
  }
}

// A write that fails stops the work at the next tile: a run whose interior
// would take 100000 iterations ends in its first rounds, reporting at once.
TEST(FractalWriteFailure, StopsTheWorkAtOnce) {
  const gridkit::test::ScratchDir dir;
  dir.write("fractal_ft.dat", kEarlier);
  const std::vector<std::string> arranged = gridkit::test::names_in(dir.path());
  const auto r = gridkit::test::run_program(FRACTAL_EXE, dir.str(), limit_file_size,
                                            {"--size", "256", "--iterations", "100000"});
  ASSERT_EQ(r.setup_error, "");
  ASSERT_TRUE(r.exited) << "killed by signal " << r.signal;
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err, "fractal: cannot write 'fractal_ft.dat': File too large\n");
  EXPECT_EQ(r.out.find("Iteration 100000\n"), std::string::npos) << "the work went on to its end";
  EXPECT_EQ(r.out.find("Saving"), std::string::npos);
  EXPECT_EQ(read_file(dir.file("fractal_ft.dat")), kEarlier);
  EXPECT_EQ(gridkit::test::names_in(dir.path()), arranged);
}

// Where the file system has no unnamed files (forced here by a preloaded
// openat), the programs' named temporaries go when a signal ends them, and
// they die of that signal.
TEST(ProgramSignals, NamedTemporariesGoWithTheSignal) {
  const ChildSetup no_unnamed_files = [] {
    const char* asan = std::getenv("ASAN_OPTIONS");
    // A sanitizer's runtime would insist on coming first.
    const std::string options = std::string(asan != nullptr ? asan : "") +
                                (asan != nullptr ? ":" : "") + "verify_asan_link_order=0";
    if (setenv("LD_PRELOAD", NO_UNNAMED_FILES, 1) != 0 ||
        setenv("ASAN_OPTIONS", options.c_str(), 1) != 0) {
      return std::string(std::strerror(errno));
    }
    return std::string();
  };
  for (const Program* p : {&kFractal, &kFractalPng}) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      reference(*p);
      const gridkit::test::ScratchDir dir;
      const gridkit::test::ScratchDir logs;
      for (const char* name : p->outputs) dir.write(name, kEarlier);
      const std::vector<std::string> arranged = gridkit::test::names_in(dir.path());
      const WriteWatch watch(dir.path());
      ASSERT_TRUE(watch.ok()) << "inotify: " << std::strerror(errno);
      ProgramRun run(*p, dir.path(), logs.path(), "a", no_unnamed_files);
      ASSERT_TRUE(run.started());
      std::string written;
      while (!run.ended()) {
        if (watch.wait(1)) {
          run.kill_now(signal);
          written = watch.written_name();
          break;
        }
      }
      const Outcome& o = run.wait();
      EXPECT_TRUE(written.starts_with(std::string(".") + p->outputs[0] + "."))
          << p->name << ": the first write went to '" << written << "', not a named temporary";
      // The signal may come after a short write has finished the run.
      EXPECT_TRUE(o.exited ? o.status == 0 : o.signal == signal)
          << p->name << ", signal " << signal << ": " << o;
      EXPECT_EQ(gridkit::test::names_in(dir.path()), arranged)
          << p->name << ", signal " << signal << ": a temporary file was left behind";
    }
  }
}

}  // namespace
