// savetxt's blocked, cached, threaded output against the field formatter,
// byte for byte: values of every kind and repeats that hit, miss and evict the
// cache, lines longer than a block, blocks cut at odd places for every thread
// count, and the failure paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>

#include "gridkit/constants.hpp"
#include "gridkit/utils.hpp"
#include "matrix_text/internal/savetxt.hpp"
#include "support/field_text.hpp"
#include "support/scratch_dir.hpp"

namespace {

using gridkit::RealMatrix;
using gridkit::test::read_file;

using gridkit::test::text_by_fields;

double from_bits(std::uint64_t bits) {
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

class SavetxtStream : public ::testing::Test {
 protected:
  void expect_written_exactly(const RealMatrix& d) { expect_same(read_after_savetxt(d), d); }

  std::string read_after_savetxt(const RealMatrix& d) {
    gridkit::savetxt(name_, d);
    return read_file(name_);
  }

  static void expect_same(const std::string& got, const RealMatrix& d) {
    const std::string want = text_by_fields(d);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
      ASSERT_EQ(got[k], want[k]) << "byte " << k << " of line " << k / (want.find('\n') + 1);
    }
  }

  gridkit::test::ScratchDir scratch_;
  const std::string name_ = scratch_.file("m.dat");
};

// Every kind of value, each repeated from a pool larger than the cache so
// that entries are hit, missed and evicted, in an order that crosses the
// stream buffer at odd offsets.
TEST_F(SavetxtStream, MixedValuesMatchTheFormatter) {
  std::mt19937_64 gen(1);
  std::vector<double> pool = {0.0,
                              -0.0,
                              0.1,
                              std::nextafter(0.1, 0.0),
                              0.09999999999999999,
                              1e17,
                              std::nextafter(1e17, 0.0),
                              99999999999999999.0,
                              -1e17,
                              4.9e-324,
                              -2.2250738585072014e-308,
                              1e-310,
                              INFINITY,
                              -INFINITY,
                              NAN,
                              -NAN,
                              from_bits(0x7ff0000000000001u),
                              from_bits(0xfff8000000000123u),
                              std::log(255.0),
                              std::log(2.0),
                              -2.68,
                              1.32,
                              1.5,
                              -1.5};
  // Runs of neighbouring doubles: they differ only in their last bits, print
  // differently, and some share a cache slot.
  for (double base : {0.1, 1.0, 1e17, 3e-320, std::log(255.0), -7.5e200}) {
    double x = base;
    for (int k = 0; k < 300; ++k, x = std::nextafter(x, INFINITY)) pool.push_back(x);
  }
  while (pool.size() < 5000) pool.push_back(from_bits(gen()));
  std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
  RealMatrix d(1009, 37);
  for (std::size_t k = 0; k < d.size(); ++k) d.data()[k] = pool[pick(gen)];
  expect_written_exactly(d);
}

// The program's kind of data: about a hundred distinct values, mostly hits.
TEST_F(SavetxtStream, FewDistinctValuesMatchTheFormatter) {
  RealMatrix d(300, 301);
  for (std::size_t k = 0; k < d.size(); ++k) {
    d.data()[k] = std::log(static_cast<double>(k * 7919 % 101 * 254 / 100 + 1));
  }
  expect_written_exactly(d);
}

struct Shape {
  int rows;
  int cols;
};
void PrintTo(const Shape& s, std::ostream* os) { *os << s.rows << "x" << s.cols; }

class SavetxtShape : public SavetxtStream, public ::testing::WithParamInterface<Shape> {};

TEST_P(SavetxtShape, MatchesTheFormatter) {
  RealMatrix d(GetParam().rows, GetParam().cols);
  for (std::size_t k = 0; k < d.size(); ++k) d.data()[k] = static_cast<double>(k % 13) * 0.37;
  expect_written_exactly(d);
}

INSTANTIATE_TEST_SUITE_P(Shapes, SavetxtShape,
                         ::testing::Values(Shape{1, 12000},  // one line longer than the buffer
                                           Shape{10007, 3},  // many lines, buffer ends mid-line
                                           Shape{3, 0},      // empty lines
                                           Shape{0, 5},      // empty file
                                           Shape{1, 1}));    // one field

// The same bytes for every thread count and block size: blocks of one
// field, blocks that end inside a line or exactly at its end, lines longer
// than a block, and matrices without columns or rows.
struct Cut {
  int rows;
  int cols;
  std::size_t block_fields;
};

std::ostream& operator<<(std::ostream& os, const Cut& c) {
  return os << c.rows << "x" << c.cols << " in blocks of " << c.block_fields;
}

class SavetxtBlocks : public SavetxtStream, public ::testing::WithParamInterface<Cut> {};

TEST_P(SavetxtBlocks, SameBytesForEveryThreadCount) {
  const Cut c = GetParam();
  RealMatrix d(c.rows, c.cols);
  std::mt19937_64 gen(static_cast<std::uint64_t>(c.rows * 131 + c.cols));
  for (std::size_t k = 0; k < d.size(); ++k) {
    // Half repeats, half random bit patterns, so blocks differ in speed.
    d.data()[k] = k % 2 == 0 ? static_cast<double>(k % 7) * 0.25 : from_bits(gen());
  }
  for (int threads : {1, 2, 3, 7}) {
    gridkit::detail::savetxt_blocks(name_, d, c.block_fields, threads);
    SCOPED_TRACE("threads " + std::to_string(threads));
    expect_same(read_file(name_), d);
  }
}

INSTANTIATE_TEST_SUITE_P(Cuts, SavetxtBlocks,
                         ::testing::Values(Cut{61, 7, 1},      // one field a block
                                           Cut{61, 7, 7},      // a block is a line
                                           Cut{61, 7, 10},     // blocks end mid-line
                                           Cut{2, 1000, 333},  // lines longer than a block
                                           Cut{400, 3, 37},    // many blocks per thread
                                           Cut{5, 5, 1000},    // one block: the caller alone
                                           Cut{9, 0, 2},       // empty lines in blocks
                                           Cut{0, 4, 3}));     // nothing to write

// The default block size splits the program's kind of matrix among threads.
TEST_F(SavetxtStream, DefaultBlocksOnSeveralThreads) {
  RealMatrix d(1000, 100);
  for (std::size_t k = 0; k < d.size(); ++k) d.data()[k] = std::sqrt(static_cast<double>(k));
  ASSERT_GT(d.size(), 3 * gridkit::detail::savetxt_block_fields);
  for (int threads : {1, 3}) {
    gridkit::set_thread_count(threads);
    const std::string got = read_after_savetxt(d);
    gridkit::set_thread_count(0);
    SCOPED_TRACE("threads " + std::to_string(threads));
    expect_same(got, d);
  }
}

TEST_F(SavetxtStream, ReplacesALongerFile) {
  RealMatrix big(100, 100);
  gridkit::savetxt(name_, big);
  RealMatrix small(1, 1);
  small(1, 1) = 2.5;
  expect_written_exactly(small);
}

// A name in a directory that does not exist (inside the scratch directory, so
// that nothing on the machine can make it exist).
TEST_F(SavetxtStream, UncreatableFileStops) {
  RealMatrix d(1, 1);
  const std::string name = scratch_.file("no-such-dir/x.dat");
  EXPECT_EXIT(gridkit::savetxt(name, d), ::testing::ExitedWithCode(2),
              "savetxt: cannot open '" + name + "': No such file or directory");
}

// A full device accepts the open and fails every write: the failure shows
// even when the whole text is one block written at the end.
TEST_F(SavetxtStream, FailedWriteStops) {
  const std::string device = scratch_.file("full");
  if (const std::string why = scratch_.make_full_device("full"); !why.empty()) {
    GTEST_SKIP() << "no private full device here: " << why;
  }
  RealMatrix d(2, 2);
  EXPECT_EXIT(gridkit::savetxt(device, d), ::testing::ExitedWithCode(2),
              "savetxt: cannot write '" + device + "': No space left on device");
}

}  // namespace
