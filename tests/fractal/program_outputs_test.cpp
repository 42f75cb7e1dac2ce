// fractal and fractal-png with their outputs in unusual places: standard
// streams closed, "-" for standard output, a window file that fails after the
// picture, a write failure early in a long run, and named temporaries (a file
// system without unnamed ones) when a signal comes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/program_run.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
// The program runs' support, and the scratch directories and children.
using namespace gridkit::test;  // NOLINT(google-build-using-namespace)

// A closed standard stream is no place for a file: with descriptors 0, 1 and
// 2 closed (or only 1), a run still writes its complete files and nothing
// else.
TEST(ProgramStreams, ClosedStandardStreamsTakeNoFile) {
  for (const Program* p : {&kFractal, &kFractalNpy, &kFractalPng}) {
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

// "-" is standard output: the file's bytes come there, no progress line
// among them, and nothing of it is written in the directory.
TEST(ProgramStreams, DashIsStandardOutput) {
  const gridkit::test::ScratchDir files;
  const gridkit::test::ScratchDir dashes;
  const auto to_files = gridkit::test::run_program(FRACTAL_EXE, files.str(), {}, {"--size", "9"});
  const auto to_dash =
      gridkit::test::run_program(FRACTAL_EXE, dashes.str(), {}, {"--size", "9", "--output", "-"});
  ASSERT_EQ(to_files.exit_status, 0) << to_files.err;
  ASSERT_EQ(to_dash.exit_status, 0) << to_dash.err;
  EXPECT_TRUE(to_dash.out == read_file(files.file("fractal_ft.dat")));
  EXPECT_EQ(gridkit::test::names_in(dashes.path()), std::vector<std::string>{"coord_ft.dat"});
  fs::remove(dashes.path() / "coord_ft.dat");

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
  for (const Program* p : {&kFractal, &kFractalNpy, &kFractalPng}) {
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
