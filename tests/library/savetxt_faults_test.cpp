// savetxt under the faults a write meets: a kill, a full file system, an
// I/O error, the file size limit, a failing close or rename, and another
// writer at the same time. Each leaves the earlier file as it was, or the new
// one complete; a failure that the process survives, and a signal once the
// process has asked for the clean-up, leaves no temporary and ends with the
// diagnostic and exit status 2. Every case runs with both kinds of
// temporary: the unnamed one (O_TMPFILE) and the named one that file
// systems without it get, forced here by refusing O_TMPFILE.
//
// The faults of the system calls come from this program's own write, close,
// renameat, openat and fsync, which the linker puts in front of the
// library's (-Wl,--wrap=...): the library has no hook of its own. They act
// only once armed, in a child process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "gridkit/matrix_text/savetxt.hpp"
#include "gridkit/utils/output_file.hpp"
#include "support/child_process.hpp"
#include "support/param_name.hpp"
#include "support/private_mount.hpp"
#include "support/scratch_dir.hpp"

namespace {

// What the wrapped calls do once armed.
struct Plan {
  // none: the calls pass straight through; watch: nothing but close and
  // rename faults
  enum class Act { none, watch, fail, short_writes, interrupt, die, stall };
  Act act = Act::none;
  int at = 0;          // the write call (from 1) the act hits; short_writes: from it on
  int err = 0;         // fail: the errno
  int signal = 0;      // die: the signal raised half-way through the write
  int close_err = 0;   // non-zero: the close of the written file fails so
  int rename_err = 0;  // non-zero: rename fails so
  int ready_fd = -1;   // stall: a byte goes here, then one is awaited from resume_fd
  int resume_fd = -1;
};

Plan plan;
int write_calls = 0;
int written_fd = -1;
// Whatever the plan: O_TMPFILE is refused as a file system without it
// refuses it, so that the named temporary is used.
bool no_unnamed_temporaries = false;
// The fsync and renameat calls in order, when non-null.
std::string* sync_log = nullptr;

}  // namespace

extern "C" {
ssize_t __real_write(int fd, const void* buf, size_t n);
int __real_close(int fd);
int __real_renameat(int from_dir, const char* from, int to_dir, const char* to);
int __real_openat(int dir, const char* path, int flags, ...);
int __real_fsync(int fd);

ssize_t __wrap_write(int fd, const void* buf, size_t n) {
  using Act = Plan::Act;
  if (plan.act == Act::none) return __real_write(fd, buf, n);
  written_fd = fd;
  ++write_calls;
  if (write_calls == plan.at) {
    switch (plan.act) {
      case Act::fail:
        errno = plan.err;
        return -1;
      case Act::interrupt:
        errno = EINTR;
        return -1;
      case Act::die:
        (void)__real_write(fd, buf, n / 2);
        raise(plan.signal);
        break;
      case Act::stall: {
        char byte = 1;
        (void)__real_write(plan.ready_fd, &byte, 1);
        (void)read(plan.resume_fd, &byte, 1);
        break;
      }
      case Act::short_writes:
      case Act::watch:
      case Act::none:
        break;
    }
  }
  if (plan.act == Act::short_writes && write_calls >= plan.at && n > 1) n /= 2;
  return __real_write(fd, buf, n);
}

int __wrap_close(int fd) {
  const int r = __real_close(fd);
  if (plan.close_err != 0 && fd == written_fd) {
    errno = plan.close_err;
    return -1;
  }
  return r;
}

int __wrap_renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (sync_log != nullptr) *sync_log += "rename\n";
  if (plan.rename_err != 0) {
    errno = plan.rename_err;
    return -1;
  }
  return __real_renameat(from_dir, from, to_dir, to);
}

int __wrap_openat(int dir, const char* path, int flags, ...) {
  if (no_unnamed_temporaries && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  return __real_openat(dir, path, flags, mode);
}

int __wrap_fsync(int fd) {
  if (sync_log != nullptr) {
    struct stat st {};
    *sync_log += fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? "fsync directory\n" : "fsync file\n";
  }
  return __real_fsync(fd);
}
}

namespace {

namespace fs = std::filesystem;
using gridkit::test::read_file;

const std::string earlier = "the text of an earlier run\n";

// Five blocks of text (about 1 MB), so that a fault can come in mid-write.
gridkit::RealMatrix several_blocks(double scale = 1.0) {
  gridkit::RealMatrix m(400, 100);
  for (std::size_t k = 0; k < m.size(); ++k) m.data()[k] = scale / static_cast<double>(k + 1);
  return m;
}

struct Fault {
  const char* name;
  // In the child that makes the file system and the earlier file (empty:
  // none to make): e.g. a small private tmpfs over the directory.
  std::function<std::string(const std::string& dir)> place;
  // In the writing child, just before savetxt.
  std::function<void()> arm;
  bool old_file = true;  // an earlier file is there to be replaced
  // The writing child's end, its standard error (%s: the file), and what the
  // directory holds afterwards: "old file" or "new file" for the name, then
  // the names, a temporary as TEMP; after_named, when not null, for the named
  // temporary.
  const char* end;
  const char* diagnostic;
  const char* after;
  const char* after_named = nullptr;
};

void set_plan(const Plan& p) { plan = p; }

std::vector<Fault> faults() {
  using Act = Plan::Act;
  const auto limit_size = [] {
    std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
    const rlimit limit{100000, 100000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
  };
  return {
      // Nothing can remove a named temporary after a SIGKILL.
      {"kill",
       {},
       [] {
         set_plan({Act::die, 3, 0, SIGKILL});
       },
       true,
       "signal 9",
       "",
       "old file\nm.dat\n",
       "old file\n.m.dat.TEMP\nm.dat\n"},
      {"terminate",
       {},
       [] {
         set_plan({Act::die, 3, 0, SIGTERM});
       },
       true,
       "signal 15",
       "",
       "old file\nm.dat\n"},
      {"interrupt",
       {},
       [] {
         set_plan({Act::die, 3, 0, SIGINT});
       },
       true,
       "signal 2",
       "",
       "old file\nm.dat\n"},
      {"full_disk",
       [](const std::string& dir) { return gridkit::test::small_tmpfs(dir, 64 * 1024); },
       {},
       true,
       "exit 2",
       "savetxt: cannot write '%s': No space left on device\n",
       "old file\nm.dat\n"},
      {"io_error",
       {},
       [] {
         set_plan({Act::fail, 3, EIO});
       },
       true,
       "exit 2",
       "savetxt: cannot write '%s': Input/output error\n",
       "old file\nm.dat\n"},
      {"file_size_limit",
       {},
       limit_size,
       true,
       "exit 2",
       "savetxt: cannot write '%s': File too large\n",
       "old file\nm.dat\n"},
      {"file_size_limit_new_name",
       {},
       limit_size,
       false,
       "exit 2",
       "savetxt: cannot write '%s': File too large\n",
       "no file\n"},
      {"close_fails",
       {},
       [] { set_plan({.act = Act::watch, .close_err = EIO}); },
       true,
       "exit 2",
       "savetxt: cannot close '%s': Input/output error\n",
       "old file\nm.dat\n"},
      {"rename_fails",
       {},
       [] { set_plan({.act = Act::watch, .rename_err = EBUSY}); },
       true,
       "exit 2",
       "savetxt: cannot replace '%s': Device or resource busy\n",
       "old file\nm.dat\n"},
      // not failures: the writer carries on and the text is whole
      {"short_writes",
       {},
       [] {
         set_plan({Act::short_writes, 2});
       },
       true,
       "exit 0",
       "",
       "new file\nm.dat\n"},
      {"interrupted_write",
       {},
       [] {
         set_plan({Act::interrupt, 2});
       },
       true,
       "exit 0",
       "",
       "new file\nm.dat\n"},
  };
}

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

enum class Temporary { unnamed, named };

class SaveTxtFaults : public testing::TestWithParam<std::tuple<Fault, Temporary>> {
 protected:
  gridkit::test::ScratchDir scratch_;
  gridkit::test::ScratchDir reference_;
};

// A directory entry's name, a temporary of m.dat's as ".m.dat.TEMP".
std::string shown(const fs::path& entry) {
  const std::string name = entry.filename().string();
  const std::string temp = ".m.dat.";
  const bool is_temp = name.size() == temp.size() + 12 && name.starts_with(temp) &&
                       name.find_first_not_of("0123456789abcdef", temp.size()) == std::string::npos;
  return is_temp ? temp + "TEMP" : name;
}

// The report of one run: how the writing child ended, what it wrote to
// standard error, and the directory afterwards.
std::string run_fault(const Fault& f, Temporary temporary, const std::string& dir,
                      const std::string& want_text) {
  const std::string file = dir + "/m.dat";
  const gridkit::RealMatrix m = several_blocks();
  const auto r = gridkit::test::run_in_child(
      [&] {
        if (f.old_file) std::ofstream(file) << earlier;
        const auto w = gridkit::test::run_in_child([&] {
          // As the programs do: a signal's default action would leave a named
          // temporary.
          gridkit::OutputFile::remove_temporaries_on_signal();
          no_unnamed_temporaries = temporary == Temporary::named;
          if (f.arm) f.arm();
          gridkit::savetxt(file, m);
        });
        std::string report = w.exited ? "exit " + std::to_string(w.exit_status)
                                      : "signal " + std::to_string(w.signal);
        report += "\n" + w.err + "|\n";
        const std::string now = read_file(file);
        report += !fs::exists(file)  ? "no file\n"
                  : now == earlier   ? "old file\n"
                  : now == want_text ? "new file\n"
                                     : "other text of " + std::to_string(now.size()) + " bytes\n";
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(shown(e.path()));
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) report += n + "\n";
        std::fputs(report.c_str(), stdout);
      },
      f.place ? gridkit::test::ChildSetup([&] { return f.place(dir); })
              : gridkit::test::ChildSetup{});
  if (!r.setup_error.empty()) return "setup: " + r.setup_error;
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return r.out;
}

TEST_P(SaveTxtFaults, KeepTheEarlierFileOrWriteTheWholeNewOne) {
  const auto& [f, temporary] = GetParam();
  const std::string dir = scratch_.str();
  const std::string reference = reference_.file("m.dat");
  gridkit::savetxt(reference, several_blocks());
  const std::string got = run_fault(f, temporary, dir, read_file(reference));
  if (got.starts_with("setup: ")) GTEST_SKIP() << "this machine cannot have the fault: " << got;
  std::string diagnostic = f.diagnostic;
  if (const std::size_t at = diagnostic.find("%s"); at != std::string::npos) {
    diagnostic.replace(at, 2, dir + "/m.dat");
  }
  const char* after =
      temporary == Temporary::named && f.after_named != nullptr ? f.after_named : f.after;
  EXPECT_EQ(got, std::string(f.end) + "\n" + diagnostic + "|\n" + after);
}

INSTANTIATE_TEST_SUITE_P(Table, SaveTxtFaults,
                         testing::Combine(testing::ValuesIn(faults()),
                                          testing::Values(Temporary::unnamed, Temporary::named)),
                         [](const testing::TestParamInfo<std::tuple<Fault, Temporary>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Temporary::named ? "_named"
                                                                               : "_unnamed");
                         });

// Durable mode syncs the file before the rename and the directory after it;
// the default syncs nothing.
TEST(SaveTxtSync, SyncsTheFileThenRenamesThenSyncsTheDirectory) {
  for (const Temporary temporary : {Temporary::unnamed, Temporary::named}) {
    for (const bool sync : {true, false}) {
      gridkit::test::ScratchDir scratch;
      const std::string file = scratch.write("m.dat", earlier);
      const auto r = gridkit::test::run_in_child([&] {
        std::string log;
        no_unnamed_temporaries = temporary == Temporary::named;
        sync_log = &log;
        gridkit::SaveOptions options;
        options.sync = sync;
        gridkit::savetxt(file, several_blocks(), options);
        sync_log = nullptr;
        std::fputs(log.c_str(), stdout);
      });
      EXPECT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(r.out, sync ? "fsync file\nrename\nfsync directory\n" : "rename\n")
          << (temporary == Temporary::named ? "named" : "unnamed") << " temporary";
      EXPECT_NE(read_file(file), earlier);
    }
  }
}

// Two writers of one name at once: one stalls half-way while the other
// finishes, then goes on. Each renames a complete file of its own over the
// name, the last one wins, and neither damages the other's.
TEST(SaveTxtConcurrent, EachWriterRenamesACompleteFile) {
  gridkit::test::ScratchDir scratch;
  gridkit::test::ScratchDir reference;
  const std::string file = scratch.file("m.dat");
  std::ofstream(file) << earlier;
  gridkit::savetxt(reference.file("a.dat"), several_blocks(1.0));
  gridkit::savetxt(reference.file("b.dat"), several_blocks(-3.0));
  const std::string text_a = read_file(reference.file("a.dat"));
  const std::string text_b = read_file(reference.file("b.dat"));

  int ready[2];
  int resume[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(resume, O_CLOEXEC), 0);
  const pid_t b = fork();
  ASSERT_GE(b, 0);
  if (b == 0) {
    plan = {.act = Plan::Act::stall, .at = 2, .ready_fd = ready[1], .resume_fd = resume[0]};
    gridkit::savetxt(file, several_blocks(-3.0));
    _exit(0);
  }
  ::close(ready[1]);
  ::close(resume[0]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the second writer did not get half-way";

  const auto a = gridkit::test::run_in_child([&] { gridkit::savetxt(file, several_blocks(1.0)); });
  EXPECT_EQ(a.exit_status, 0) << a.err;
  EXPECT_TRUE(read_file(file) == text_a) << "the first writer's file is not its own, whole";
  std::size_t names = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(scratch.path())) ++names;
  EXPECT_EQ(names, 1U) << "the stalled writer's temporary has no name";

  ASSERT_EQ(::write(resume[1], &byte, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(b, &status, 0), b);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(read_file(file) == text_b) << "the last writer's file is not its own, whole";
  names = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(scratch.path())) ++names;
  EXPECT_EQ(names, 1U);
  ::close(ready[0]);
  ::close(resume[1]);
}

}  // namespace
