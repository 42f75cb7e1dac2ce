// The whole program, run once in a scratch directory and checked from the
// outside: its console output, its exit status and its two files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using gridkit::test::read_file;

// SHA-256 of `bytes` in hex, from coreutils' sha256sum.
std::string sha256(const std::string& bytes) {
  const gridkit::test::ScratchDir scratch;
  const std::string file = scratch.write("bytes", bytes);
  std::string digest;
  if (FILE* p = popen(("sha256sum '" + file + "'").c_str(), "r")) {
    char hex[65] = {};
    if (std::fread(hex, 1, 64, p) == 64) digest = hex;
    pclose(p);
  }
  return digest;
}

// The SHA-256 digests of the default run's two files and console text, the
// same for every build, compiler and CPU.
constexpr const char* fractal_digest =
    "b4ffa31da12f8ab8413444b20adef02e9873745637e5bce936071f72b19dbef5";
constexpr const char* coord_digest =
    "4a9dbd810a6cf612722de5628e005d6db14488ae8a9d2175b1abc02b514eb93e";
constexpr const char* console_digest =
    "a2090f7d19e980710851e4f465c54c7c253ed544515e24a7a69df1ae5940878d";

class FractalRun : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new gridkit::test::ScratchDir;
    dir_ = &scratch_->path();
    // Stale, longer files from an earlier run must be replaced, not appended to.
    std::ofstream(*dir_ / "fractal_ft.dat") << std::string(30'000'000, 'x');
    std::ofstream(*dir_ / "coord_ft.dat") << "stale\n";
    outcome_ =
        new gridkit::test::ChildResult(gridkit::test::run_program(FRACTAL_EXE, dir_->string()));
    fractal_ = new std::string(read_file((*dir_ / "fractal_ft.dat").string()));
  }
  static void TearDownTestSuite() {
    delete fractal_;
    delete outcome_;
    delete scratch_;
  }

  // Field j (1-based) of line i (1-based) of fractal_ft.dat, as a double.
  static double value(int i, int j) {
    const std::size_t pos =
        static_cast<std::size_t>(i - 1) * line_bytes + 1 + static_cast<std::size_t>(j - 1) * 26;
    return std::strtod(fractal_->substr(pos, 25).c_str(), nullptr);
  }

  static constexpr std::size_t line_bytes = 1000 * 26 + 1;
  static gridkit::test::ScratchDir* scratch_;
  static const fs::path* dir_;
  static gridkit::test::ChildResult* outcome_;
  static std::string* fractal_;
};

gridkit::test::ScratchDir* FractalRun::scratch_ = nullptr;
const fs::path* FractalRun::dir_ = nullptr;
gridkit::test::ChildResult* FractalRun::outcome_ = nullptr;
std::string* FractalRun::fractal_ = nullptr;

TEST_F(FractalRun, PrintsTheProgressLinesThenSavingAndExitsZero) {
  std::string expected;
  for (int n = 1; n <= 100; ++n) expected += "Iteration " + std::to_string(n) + "\n";
  expected += " Saving...\n";
  EXPECT_EQ(outcome_->out, expected);
  EXPECT_EQ(outcome_->err, "");
  EXPECT_EQ(outcome_->exit_status, 0);
}

TEST_F(FractalRun, CoordinateFileHoldsTheWindowConstants) {
  EXPECT_EQ(read_file((*dir_ / "coord_ft.dat").string()),
            "  -2.6800000000000002     \n"
            "   1.3200000000000001     \n"
            "  -1.5000000000000000     \n"
            "   1.5000000000000000     \n");
}

TEST_F(FractalRun, FractalFileHasOneThousandLinesOfOneThousandFields) {
  ASSERT_EQ(fractal_->size(), 1000 * line_bytes);
  for (std::size_t i = 0; i < 1000; ++i) {
    ASSERT_EQ((*fractal_)[i * line_bytes], ' ') << "line " << i + 1;
    ASSERT_EQ((*fractal_)[(i + 1) * line_bytes - 1], '\n') << "line " << i + 1;
  }
}

TEST_F(FractalRun, EveryValueIsTheLogOfAPossibleColour) {
  std::set<std::string> allowed;  // the exact fields of ln k, k = colour of n = 2..100, or 255
  char field[64];
  for (int n = 2; n <= 100; ++n) {
    std::snprintf(field, sizeof field, "%.17g", std::log(static_cast<double>((n - 1) * 254 / 100)));
    allowed.insert(field);
  }
  std::snprintf(field, sizeof field, "%.17g", std::log(255.0));
  allowed.insert(field);
  std::set<std::string> seen;
  std::istringstream in(*fractal_);
  std::string word;
  while (in >> word) {
    std::snprintf(field, sizeof field, "%.17g", std::strtod(word.c_str(), nullptr));
    seen.insert(field);
  }
  for (const auto& s : seen) EXPECT_TRUE(allowed.count(s)) << s;
  // Colour 0 (n = 1) never occurs in this window; ln 2 (n = 2) and ln 255 do.
  EXPECT_EQ(seen.count("0.69314718055994529"), 1U);
  EXPECT_EQ(seen.count("5.5412635451584258"), 1U);
}

TEST_F(FractalRun, KnownPointsHoldTheirColours) {
  // Row 500 is y = -1.5 + 499 * 3/999 = -0.0015. Column 671 is
  // x = -2.68 + 670 * 4/999 = 0.0027 (near c = 0) and column 421 is x = -0.998
  // (near c = -1): both stay bounded.
  EXPECT_EQ(value(500, 671), std::log(255.0));
  EXPECT_EQ(value(500, 421), std::log(255.0));
  // The four corners escape at iteration 2: colour 2.
  EXPECT_EQ(value(1, 1), std::log(2.0));
  EXPECT_EQ(value(1, 1000), std::log(2.0));
  EXPECT_EQ(value(1000, 1), std::log(2.0));
  EXPECT_EQ(value(1000, 1000), std::log(2.0));
}

// The output is pinned to the digests above.
TEST_F(FractalRun, OutputMatchesThePinnedDigests) {
  EXPECT_EQ(sha256(*fractal_), fractal_digest);
  EXPECT_EQ(sha256(read_file((*dir_ / "coord_ft.dat").string())), coord_digest);
  EXPECT_EQ(sha256(outcome_->out), console_digest);
}

// Arguments that are no options change nothing: the same console text and
// the same two files as the run without them.
TEST(FractalOperands, AreIgnoredByteForByte) {
  const gridkit::test::ScratchDir scratch;
  const auto r =
      gridkit::test::run_program(FRACTAL_EXE, scratch.str(), {}, {"some", "ignored", "arguments"});
  ASSERT_EQ(r.setup_error, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(sha256(r.out), console_digest);
  EXPECT_EQ(sha256(read_file(scratch.file("fractal_ft.dat"))), fractal_digest);
  EXPECT_EQ(sha256(read_file(scratch.file("coord_ft.dat"))), coord_digest);
  EXPECT_EQ(gridkit::test::names_in(scratch.path()),
            (std::vector<std::string>{"coord_ft.dat", "fractal_ft.dat"}));
}

// The picture on standard output, a pipe here, named as /dev/stdout.
TEST(FractalStdout, PictureOnStandardOutputIsTheDefaultFile) {
  const gridkit::test::ScratchDir scratch;
  const auto r = gridkit::test::run_program(FRACTAL_EXE, scratch.str(), {},
                                            {"--output", "/dev/stdout", "--quiet"});
  ASSERT_EQ(r.setup_error, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(sha256(r.out), fractal_digest);
  EXPECT_EQ(sha256(read_file(scratch.file("coord_ft.dat"))), coord_digest);
}

// Standard output on a device where every write fails with ENOSPC (a private
// node of the full device, never the machine's own).
TEST(FractalStdout, LostProgressLinesAreAFailure) {
  const gridkit::test::ScratchDir scratch;
  if (const std::string why = scratch.make_full_device("full"); !why.empty()) GTEST_SKIP() << why;
  const std::string full = scratch.file("full");
  const auto r = gridkit::test::run_program(FRACTAL_EXE, scratch.str(), [full] {
    const int fd = open(full.c_str(), O_WRONLY);
    return fd >= 0 && dup2(fd, STDOUT_FILENO) >= 0 ? std::string() : full + ": cannot open";
  });
  ASSERT_EQ(r.setup_error, "");
  EXPECT_NE(r.exit_status, 0);
  EXPECT_EQ(r.err, "fractal: cannot write to standard output: No space left on device\n");
}

}  // namespace
