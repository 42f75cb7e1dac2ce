// fractal's two files are a pair across their two renames: a signal that
// comes at the first waits until both are done, a second rename that fails
// puts the first back, and fractal-png refuses a pair split by SIGKILL
// between them. The faults are made exact by strace's syscall tampering, on
// the rename of one file's name (renameat or renameat2, whichever the run
// makes); without strace, or where it may not trace, the tests are skipped
// and say so.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using gridkit::test::ChildResult;
using gridkit::test::names_in;
using gridkit::test::read_file;
using gridkit::test::ScratchDir;

const std::vector<std::string> kRun = {"--size", "300x200", "--quiet"};
const std::vector<std::string> kEarlierRun = {"--size", "300x200", "--quiet", "--window",
                                              "0,1,0,1"};

// Why strace cannot tamper with a run here, or an empty text.
std::string strace_missing() {
  if (std::string(STRACE_EXE).empty()) return "strace is not installed";
  const ScratchDir dir;
  const ChildResult r = gridkit::test::run_program(STRACE_EXE, dir.str(), {},
                                                   {"-o", "log", "-e", "trace=none", "/bin/true"});
  if (!r.setup_error.empty() || !r.exited || r.exit_status != 0) {
    return "strace cannot trace here: " + r.setup_error + r.err;
  }
  return {};
}

// Either call that renames.
const std::string kRenames = "renameat,renameat2:";

// fractal with `args` in `dir`, its renames of the file `name` (as the run
// names it, relative to its directory) tampered with by strace as `inject`
// says ("renameat2:error=EINVAL"). strace's own lines are taken out of the
// standard error.
ChildResult tampered(const ScratchDir& dir, const ScratchDir& logs, const std::string& name,
                     const std::string& inject, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-f",
                                  "-o",
                                  logs.file("strace.log"),
                                  "-P",
                                  name,
                                  "-e",
                                  "trace=renameat,renameat2",
                                  "-e",
                                  "inject=" + inject,
                                  FRACTAL_EXE};
  all.insert(all.end(), args.begin(), args.end());
  // LeakSanitizer's check at exit would trace the traced program: not here.
  const auto no_leak_check = []() -> std::string {
    const char* const asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    return setenv("ASAN_OPTIONS", options.c_str(), 1) == 0 ? std::string() : "setenv failed";
  };
  ChildResult r = gridkit::test::run_program(STRACE_EXE, dir.str(), no_leak_check, all);
  std::string err;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(std::string(STRACE_EXE) + ": ")) err += line + '\n';
  }
  r.err = err;
  return r;
}

ChildResult plain(const ScratchDir& dir, const std::vector<std::string>& args) {
  return gridkit::test::run_program(FRACTAL_EXE, dir.str(), {}, args);
}

struct Pair {
  std::string picture, window;
  bool operator==(const Pair&) const = default;
};

Pair pair_in(const ScratchDir& dir) {
  return {read_file(dir.file("fractal_ft.dat")), read_file(dir.file("coord_ft.dat"))};
}

// The pair of an undisturbed run of `args`.
Pair reference(const std::vector<std::string>& args) {
  const ScratchDir dir;
  const ChildResult r = plain(dir, args);
  EXPECT_TRUE(r.exited && r.exit_status == 0) << r.err;
  return pair_in(dir);
}

class PairRenames : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = strace_missing(); !why.empty()) GTEST_SKIP() << why;
    const ChildResult r = plain(dir_, kEarlierRun);
    ASSERT_TRUE(r.exited && r.exit_status == 0) << r.err;
    earlier_ = pair_in(dir_);
    ASSERT_NE(earlier_, fresh_);
  }

  const Pair fresh_ = reference(kRun);
  ScratchDir dir_;
  ScratchDir logs_;
  Pair earlier_;
};

const std::vector<std::string> kPairNames = {"coord_ft.dat", "fractal_ft.dat"};

// A catchable signal at the first rename ends the run by that signal once
// both files are new, and nothing else is left.
TEST_F(PairRenames, SignalAtTheFirstRenameWaitsForTheSecond) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const ChildResult r =
        tampered(dir_, logs_, "fractal_ft.dat", kRenames + "signal=" + std::to_string(sig), kRun);
    ASSERT_EQ(r.setup_error, "");
    // strace ends as its tracee did.
    EXPECT_TRUE(r.signal == sig || (r.exited && r.exit_status == 128 + sig))
        << "status " << r.exit_status << ", signal " << r.signal << ": " << r.err;
    EXPECT_TRUE(pair_in(dir_) == fresh_) << "the pair is split or old";
    EXPECT_EQ(names_in(dir_.path()), kPairNames);
    // The next round starts from the earlier pair again.
    ASSERT_TRUE(plain(dir_, kEarlierRun).exit_status == 0);
  }
}

// A second rename that fails puts the first file back: both earlier files
// stay, and the failure is reported.
TEST_F(PairRenames, FailedSecondRenameKeepsTheEarlierPair) {
  const ChildResult r = tampered(dir_, logs_, "coord_ft.dat", kRenames + "error=EIO", kRun);
  ASSERT_EQ(r.setup_error, "");
  EXPECT_TRUE(r.exited && r.exit_status == 2) << r.exit_status;
  EXPECT_EQ(r.err, "fractal: cannot replace 'coord_ft.dat': Input/output error\n");
  EXPECT_TRUE(pair_in(dir_) == earlier_) << "the pair is split or new";
  EXPECT_EQ(names_in(dir_.path()), kPairNames);
}

// The same where there was no earlier pair: no file stays.
TEST_F(PairRenames, FailedSecondRenameOfANewPairLeavesNone) {
  const ScratchDir empty;
  const ChildResult r = tampered(empty, logs_, "coord_ft.dat", kRenames + "error=EIO", kRun);
  ASSERT_EQ(r.setup_error, "");
  EXPECT_TRUE(r.exited && r.exit_status == 2) << r.exit_status;
  EXPECT_EQ(names_in(empty.path()), std::vector<std::string>{});
}

// A file system that cannot exchange two names (RENAME_EXCHANGE refused):
// plain renames, the same pair.
TEST_F(PairRenames, WithoutExchangeThePairIsReplacedAlike) {
  const ChildResult r = tampered(dir_, logs_, "fractal_ft.dat", "renameat2:error=EINVAL", kRun);
  ASSERT_EQ(r.setup_error, "");
  EXPECT_TRUE(r.exited && r.exit_status == 0) << r.err;
  EXPECT_TRUE(pair_in(dir_) == fresh_);
  EXPECT_EQ(names_in(dir_.path()), kPairNames);
}

// SIGKILL at the second rename splits the pair: a new picture with the
// earlier window. fractal-png refuses to draw it, naming both windows; the
// whole pair it draws.
TEST_F(PairRenames, PictureDrawsOnlyWithItsOwnWindow) {
  const ChildResult killed = tampered(dir_, logs_, "coord_ft.dat", kRenames + "signal=SIGKILL", kRun);
  ASSERT_EQ(killed.setup_error, "");
  ASSERT_EQ(killed.signal, SIGKILL);
  ASSERT_EQ(read_file(dir_.file("fractal_ft.dat")), fresh_.picture);
  ASSERT_EQ(read_file(dir_.file("coord_ft.dat")), earlier_.window);
  const ChildResult drawn =
      gridkit::test::run_program(FRACTAL_PNG_EXE, dir_.str(), {}, {"-o", "split.png"});
  ASSERT_EQ(drawn.setup_error, "");
  EXPECT_TRUE(drawn.exited && drawn.exit_status == 1) << drawn.exit_status;
  EXPECT_EQ(drawn.err,
            "fractal-png: 'fractal_ft.dat': computed for the window x from -2.68 to 1.32, y "
            "from -1.5 to 1.5, not the one 'coord_ft.dat' holds; the two files are no pair (a run "
            "of fractal ended between writing them?)\n");
  EXPECT_FALSE(fs::exists(dir_.file("split.png")));

  ASSERT_TRUE(plain(dir_, kRun).exit_status == 0);
  const ChildResult whole =
      gridkit::test::run_program(FRACTAL_PNG_EXE, dir_.str(), {}, {"-o", "whole.png", "--quiet"});
  EXPECT_TRUE(whole.exited && whole.exit_status == 0) << whole.err;
  EXPECT_TRUE(fs::exists(dir_.file("whole.png")));
}

}  // namespace
