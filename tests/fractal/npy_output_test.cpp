// fractal --format npy: the picture as a .npy file holding the text file's
// doubles to the bit, the same bytes for every thread count, with and
// without the progress lines, through a file or standard output.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "gridkit/utils.hpp"
#include "support/child_process.hpp"
#include "support/scratch_dir.hpp"

namespace {

using gridkit::test::read_file;

// A zoom with escaping and interior points, in tiles of 4096 points that
// end inside rows.
const std::vector<std::string> zoom = {"--size", "301x203", "--window=-0.75,-0.73,0.1,0.12",
                                       "--iterations", "300"};

// `args` is taken by value, so the shared `zoom` list stays as it is and each test extends its own
// copy.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The child works in `dir`, which is why relative and default file names are looked up there
// afterwards.
gridkit::test::ChildResult run(const gridkit::test::ScratchDir& dir,
                               const std::vector<std::string>& args) {
  return gridkit::test::run_program(FRACTAL_EXE, dir.str(), {}, args);
}

// One single-threaded text run gives the reference. Of the eight npy runs (four thread counts,
// each quiet and not), the first is compared with the text double by double and the other seven
// with the first byte for byte.
TEST(FractalNpy, HoldsTheTextFilesDoublesOnEveryThreadCountWithAndWithoutLines) {
  const gridkit::test::ScratchDir dir;
  const auto text_run = run(dir, with(zoom, {"--quiet", "--threads", "1"}));
  ASSERT_EQ(text_run.exit_status, 0) << text_run.err;
  const gridkit::RealMatrix text = gridkit::read_matrix(dir.file("fractal_ft.dat"));
  const std::string coord = read_file(dir.file("coord_ft.dat"));
  // --size gives columns before rows: 301x203 is 203 rows of 301 points.
  ASSERT_EQ(text.rows(), 203);
  ASSERT_EQ(text.cols(), 301);

  std::string first;
  for (const char* threads : {"1", "2", "3", "7"}) {
    for (const bool quiet : {true, false}) {
      SCOPED_TRACE(std::string(threads) + (quiet ? " threads, quiet" : " threads, lines"));
      // A new directory for each run, so that the listing below shows what this run alone left
      // behind.
      const gridkit::test::ScratchDir d;
      auto args = with(zoom, {"--format", "npy", "--threads", threads});
      if (quiet) args.push_back("--quiet");
      const auto r = run(d, args);
      ASSERT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(r.out.empty(), quiet);
      // The exact list also rules out a text picture beside the .npy file and any leftover
      // temporary file.
      EXPECT_EQ(gridkit::test::names_in(d.path()),
                (std::vector<std::string>{"coord_ft.dat", "fractal_ft.npy"}));
      EXPECT_EQ(read_file(d.file("coord_ft.dat")), coord);
      const std::string bytes = read_file(d.file("fractal_ft.npy"));
      if (first.empty()) {
        first = bytes;
        const gridkit::RealMatrix npy = gridkit::read_npy(d.file("fractal_ft.npy"));
        ASSERT_EQ(npy.rows(), text.rows());
        ASSERT_EQ(npy.cols(), text.cols());
        for (std::size_t k = 0; k < text.size(); ++k) {
          // Bits are compared because == would take -0.0 for 0.0.
          ASSERT_EQ(std::bit_cast<std::uint64_t>(npy.data()[k]),
                    std::bit_cast<std::uint64_t>(text.data()[k]))
              << "element " << k;
        }
      } else {
        EXPECT_TRUE(bytes == first) << "other bytes than on one thread";
      }
    }
  }
  // Checking one header is enough, as every other run's bytes were compared with `first`. Rows
  // come before columns here, the reverse of --size.
  EXPECT_EQ(first.substr(0, gridkit::npy_header_bytes), gridkit::npy_header(203, 301));
}

// Values other than the classic colours go in as they are: the same doubles
// as the text's, NaN (a point that never escapes) as NaN.
TEST(FractalNpy, HoldsSmoothValuesAsTheTextDoes) {
  const gridkit::test::ScratchDir dir;
  const auto smooth = with(zoom, {"--values", "smooth", "--radius", "1000", "--quiet"});
  ASSERT_EQ(run(dir, smooth).exit_status, 0);
  // Both runs share the directory: the pictures differ in extension, so the second leaves the
  // first one's picture in place.
  ASSERT_EQ(run(dir, with(smooth, {"--format", "npy", "--threads", "3"})).exit_status, 0);
  const gridkit::RealMatrix text = gridkit::read_matrix(dir.file("fractal_ft.dat"));
  const gridkit::RealMatrix npy = gridkit::read_npy(dir.file("fractal_ft.npy"));
  ASSERT_EQ(npy.size(), text.size());
  std::size_t nans = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const double a = npy.data()[k];
    const double b = text.data()[k];
    // For a NaN only its being one is checked, not its bits. A NaN in the .npy file alone still
    // fails, in the bit comparison of the other branch.
    if (std::isnan(b)) {
      EXPECT_TRUE(std::isnan(a)) << "element " << k;
      ++nans;
    } else {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(b)) << k;
    }
  }
  EXPECT_GT(nans, 0u) << "the zoom has no interior";
}

#ifdef GRIDKIT_NUMPY_PYTHON
// numpy.load reads fractal's file as the text file's doubles, row by row.
TEST(FractalNpy, NumpyReadsTheTextFilesDoubles) {
  const gridkit::test::ScratchDir dir;
  ASSERT_EQ(run(dir, with(zoom, {"--quiet"})).exit_status, 0);
  ASSERT_EQ(
      run(dir, with(zoom, {"--quiet", "--format", "npy", "--output", "ours.npy"})).exit_status, 0);
  const gridkit::RealMatrix text = gridkit::read_matrix(dir.file("fractal_ft.dat"));
  std::string raw;
  for (int i = 1; i <= text.rows(); ++i) {
    for (int j = 1; j <= text.cols(); ++j) {
      const auto b = std::bit_cast<std::uint64_t>(text(i, j));
      // Lowest byte first, whatever the host's byte order: 1.0, which is 0x3FF0000000000000,
      // becomes six zero bytes, then F0, then 3F.
      for (int k = 0; k < 8; ++k) raw += static_cast<char>(b >> (8 * k));
    }
  }
  // The temporary stream is closed at the end of this statement, so the bytes are on file before
  // the script starts.
  std::ofstream(dir.file("ours.raw"), std::ios::binary) << raw;
  const std::string command = GRIDKIT_NUMPY_PYTHON " " GRIDKIT_TEST_DATA_DIR
                                                   "/npy_numpy_check.py " +
                              dir.str() + " 203 301";
  // std::system returns a wait status, which holds an exit code only if WIFEXITED says so. Code 77
  // skips the test, and any other nonzero code fails it.
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << command;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "numpy is not installed";
  EXPECT_EQ(WEXITSTATUS(status), 0) << command;
}
#endif

// Standard output takes the bytes in order: the header first, then the rows.
TEST(FractalNpy, OnStandardOutputIsTheFile) {
  const gridkit::test::ScratchDir dir;
  const auto to_file = run(dir, with(zoom, {"--format=npy", "--quiet", "--output", "p.npy"}));
  ASSERT_EQ(to_file.exit_status, 0) << to_file.err;
  // This run is not quiet, so the comparison below also shows that no progress line gets in among
  // the bytes.
  const auto to_stdout = run(dir, with(zoom, {"--format=npy", "--threads", "3", "--output", "-"}));
  ASSERT_EQ(to_stdout.exit_status, 0) << to_stdout.err;
  EXPECT_TRUE(to_stdout.out == read_file(dir.file("p.npy")));
  // Eight bytes a point: 8 * 301 * 203 = 488824 after the header.
  EXPECT_EQ(to_stdout.out.size(), gridkit::npy_header_bytes + 8u * 301 * 203);
}

}  // namespace
