// Test support: runs of fractal and fractal-png (built with the test, their
// paths in FRACTAL_EXE and FRACTAL_PNG_EXE) in a directory of their own, their
// streams going to log files; a watch on a directory's writes to kill a run
// in the middle of one; an undisturbed run's outputs to compare with.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "gridkit/types.hpp"
#include "gridkit/utils.hpp"
#include "support/child_process.hpp"
#include "support/scratch_dir.hpp"

namespace gridkit::test {

namespace fs = std::filesystem;

struct Program {
  const char* name;
  const char* exe;
  std::vector<const char*> outputs;       // in the order the program writes them
  bool takes_inputs;                      // reads fractal's two files, given by path
  std::vector<const char*> options = {};  // given first
};

inline void PrintTo(const Program* p, std::ostream* os) { *os << p->name; }

inline const Program kFractal{"fractal", FRACTAL_EXE, {"fractal_ft.dat", "coord_ft.dat"}, false};
inline const Program kFractalPng{"fractal_png", FRACTAL_PNG_EXE, {"picture.png"}, true};
inline const Program kFractalNpy{
    "fractal_npy", FRACTAL_EXE, {"fractal_ft.npy", "coord_ft.dat"}, false, {"--format", "npy"}};

// fractal-png's input: a noisy 400 x 500 picture, whose PNG (about 600 KB)
// outgrows the limits below, in a directory of its own for the whole test
// program.
inline const ScratchDir& inputs() {
  static const ScratchDir dir;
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

inline std::vector<std::string> arguments(const Program& p) {
  std::vector<std::string> args(p.options.begin(), p.options.end());
  if (p.takes_inputs) {
    for (const std::string& a : {inputs().file("fractal_ft.dat"), inputs().file("coord_ft.dat"),
                                 std::string("-o"), std::string(p.outputs[0])}) {
      args.push_back(a);
    }
  }
  return args;
}

struct Outcome {
  bool exited = false;
  int status = -1;  // when exited
  int signal = 0;   // when killed
  std::string out;
  std::string err;
};

inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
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
inline void kill_at_first_write(const WriteWatch& watch, ProgramRun& victim, ProgramRun& until,
                                int signal = SIGKILL) {
  while (!until.ended()) {
    if (watch.wait(1)) {
      victim.kill_now(signal);
      break;
    }
  }
  until.wait();
}

inline constexpr const char* kEarlier = "file of an earlier run\n";
inline constexpr rlim_t kLimit = 64 << 10;  // below every output written here

// The file-size limit, with SIGXFSZ left at its default so that the program
// must ignore it itself.
inline std::string limit_file_size() {
  std::signal(SIGXFSZ, SIG_DFL);
  const rlimit limit{kLimit, kLimit};
  return setrlimit(RLIMIT_FSIZE, &limit) == 0 ? std::string() : std::strerror(errno);
}

// An undisturbed run's outputs, made once per program.
inline const std::map<std::string, std::string>& reference(const Program& p) {
  static std::map<std::string, std::map<std::string, std::string>> made;
  auto [it, fresh] = made.try_emplace(p.name);
  if (fresh) {
    const ScratchDir dir;
    const ScratchDir logs;
    ProgramRun run(p, dir.path(), logs.path(), "reference", {});
    const Outcome& o = run.wait();
    EXPECT_TRUE(o.exited && o.status == 0) << "the undisturbed run failed: " << o;
    for (const char* name : p.outputs) it->second[name] = read_file(dir.file(name));
  }
  return it->second;
}

}  // namespace gridkit::test
