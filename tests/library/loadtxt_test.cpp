#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "matrix_text/internal/loadtxt_steps.hpp"
#include "matrix_text/internal/parser.hpp"
#include "gridkit/utils.hpp"
#include "support/param_name.hpp"
#include "support/sanitizers.hpp"
#include "support/scratch_dir.hpp"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Same double, bit for bit; any NaN matches any NaN (the text form keeps no payload).
bool same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

class TempDir : public ::testing::Test {
 protected:
  std::string write(const std::string& content, const std::string& name = "m.dat") {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  gridkit::test::ScratchDir scratch_;
  const std::string dir_ = scratch_.str();
};

struct ShapeCase {
  const char* why;
  std::string text;
  int rows;
  int cols;
  std::vector<double> row_major;  // expected values, row by row
};

// Named, so that gtest does not print the struct's bytes, padding and unused
// string storage included.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.why; }

class LoadtxtShape : public TempDir, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(LoadtxtShape, ReadsShapeAndValues) {
  const ShapeCase& c = GetParam();
  gridkit::RealMatrix d;
  gridkit::loadtxt(write(c.text), d);
  ASSERT_TRUE(d.is_set());
  ASSERT_EQ(d.rows(), c.rows);
  ASSERT_EQ(d.cols(), c.cols);
  ASSERT_EQ(c.row_major.size(), static_cast<std::size_t>(c.rows) * c.cols);
  for (int i = 1; i <= c.rows; ++i) {
    for (int j = 1; j <= c.cols; ++j) {
      const double want = c.row_major[static_cast<std::size_t>((i - 1) * c.cols + j - 1)];
      EXPECT_TRUE(same(d(i, j), want)) << "(" << i << "," << j << ") = " << d(i, j);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadtxtShape,
    ::testing::Values(
        // the writer's own layout, column-major storage must come out right
        ShapeCase{"writer",
                  "   1.5000000000000000       -2.6800000000000002     \n"
                  "  0.10000000000000001        1.0000000000000000E-005\n",
                  2,
                  2,
                  {1.5, -2.68, 0.1, 1e-5}},
        // like "coord_ft.dat": one value per line
        ShapeCase{"column", " -2.68\n 1.32\n -1.5\n 1.5\n", 4, 1, {-2.68, 1.32, -1.5, 1.5}},
        ShapeCase{"empty file gives a set 0 x 0", "", 0, 0, {}},
        // a header stops the row count at once; its words still count as columns
        ShapeCase{"header", "x y z\n1 2 3\n", 0, 3, {}},
        // commas do not separate words on the first line
        ShapeCase{"commas", "1,2,3\n4,5,6\n", 2, 1, {1, 4}},
        ShapeCase{"comma and blanks", "1, 2\n3 ,4\n", 2, 2, {1, 2, 3, 4}},
        ShapeCase{"tabs", "1\t2\n3\t\t4\n", 2, 2, {1, 2, 3, 4}},
        ShapeCase{"CR LF line ends", "1 2 \r\n3 4\r\n", 2, 2, {1, 2, 3, 4}},
        ShapeCase{"no final line-feed", "1 2\n3 4", 2, 2, {1, 2, 3, 4}},
        ShapeCase{"blank lines are not rows", "1 2\n\n \t \n3 4\n\n\n", 2, 2, {1, 2, 3, 4}},
        // only the first line decides the columns; the surplus of a line is ignored
        ShapeCase{"long row", "1 2\n3 4 5 6\n", 2, 2, {1, 2, 3, 4}},
        ShapeCase{"surplus text ignored", "1 2\n3 4 end\n", 2, 2, {1, 2, 3, 4}},
        ShapeCase{"empty first line", "\n1 2\n", 1, 0, {}},
        // other tools: D exponents, leading +, no digits before the point
        ShapeCase{"free forms",
                  "+1.5D+02 -2.5d-1 1E3\n.5 5. -0\n",
                  2,
                  3,
                  {150, -0.25, 1000, 0.5, 5, -0.0}},
        ShapeCase{"special values",
                  "Infinity -Infinity NaN\n-inf +INF nan\n",
                  2,
                  3,
                  {inf, -inf, nan, -inf, inf, nan}},
        // beyond the double range: signed infinity or zero, not an error
        ShapeCase{"out of range",
                  "1e400 -1e400 1e-400 -1e-400 0.0001e-320\n",
                  1,
                  5,
                  {inf, -inf, 0.0, -0.0, 0.0}},
        // 2^53 + 1 is halfway: ties to even; the smallest subnormal; long mantissa
        ShapeCase{"correct rounding",
                  "9007199254740993 4.9406564584124654E-324 "
                  "0.1000000000000000055511151231257827021181583404541015625001\n",
                  1,
                  3,
                  {9007199254740992.0, 4.9406564584124654E-324, 0.1}}),
    gridkit::test::name_by(&ShapeCase::why));

class LoadtxtRoundTrip : public TempDir {};

// Every double savetxt can write, including the awkward ones, reads back identically.
TEST_F(LoadtxtRoundTrip, SpecialAndExtremeValues) {
  const std::vector<double> values = {inf,
                                      -inf,
                                      nan,
                                      -0.0,
                                      0.0,
                                      DBL_MAX,
                                      -DBL_MAX,
                                      DBL_MIN,
                                      DBL_TRUE_MIN,
                                      -DBL_TRUE_MIN,
                                      1e-310,
                                      0.1,
                                      0.09999999999999999,
                                      1e17,
                                      99999999999999998.0,
                                      -2.68,
                                      1.32,
                                      123456.789,
                                      1e-5};
  gridkit::RealMatrix m(3, static_cast<int>(values.size()));
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= m.cols(); ++j) m(i, j) = (i == 2 ? -1 : 1) * values[j - 1];
  }
  const std::string path = dir_ + "/special.dat";
  gridkit::savetxt(path, m);
  gridkit::RealMatrix d;
  gridkit::loadtxt(path, d);
  ASSERT_EQ(d.rows(), m.rows());
  ASSERT_EQ(d.cols(), m.cols());
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= m.cols(); ++j) EXPECT_TRUE(same(d(i, j), m(i, j))) << m(i, j);
  }
}

// Random bit patterns cover every exponent and mantissa shape the writer meets.
TEST_F(LoadtxtRoundTrip, RandomBitPatterns) {
  std::mt19937_64 rng(20240601);
  gridkit::RealMatrix m(60, 70);
  for (std::size_t k = 0; k < m.size(); ++k) {
    const std::uint64_t bits = rng();
    std::memcpy(m.data() + k, &bits, sizeof bits);
  }
  const std::string path = dir_ + "/random.dat   ";  // trailing blanks are not part of the name
  gridkit::savetxt(path, m);
  gridkit::RealMatrix d;
  gridkit::loadtxt(path, d);
  ASSERT_EQ(d.rows(), 60);
  ASSERT_EQ(d.cols(), 70);
  for (std::size_t k = 0; k < m.size(); ++k) {
    ASSERT_TRUE(same(d.data()[k], m.data()[k])) << "element " << k << ": " << m.data()[k];
  }
}

// Rows too wide for the row block are stored straight into the matrix.
TEST_F(LoadtxtRoundTrip, WideRows) {
  gridkit::RealMatrix m(3, 40000);
  for (std::size_t k = 0; k < m.size(); ++k) m.data()[k] = static_cast<double>(k) / 7.0;
  const std::string path = dir_ + "/wide.dat";
  gridkit::savetxt(path, m);
  gridkit::RealMatrix d;
  gridkit::loadtxt(path, d);
  ASSERT_EQ(d.rows(), 3);
  ASSERT_EQ(d.cols(), 40000);
  for (std::size_t k = 0; k < m.size(); ++k) ASSERT_TRUE(same(d.data()[k], m.data()[k])) << k;
}

// A short row takes its missing values from the next line, which leaves the
// last row without values: the core reports where, keeping what it read.
TEST(MatrixTextCore, ShortRowContinuesOnNextLine) {
  const std::string text = "1 2 3\n4 5\n6\n";
  const auto shape = gridkit::detail::matrix_text_shape(text);
  ASSERT_EQ(shape.rows, 3);
  ASSERT_EQ(shape.cols, 3);
  gridkit::RealMatrix d(3, 3);
  const auto err = gridkit::detail::matrix_text_fill(text, d);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->kind, gridkit::detail::MatrixTextError::Kind::end_of_text);
  EXPECT_EQ(err->row, 3);
  EXPECT_EQ(err->column, 1);
  EXPECT_EQ(d(2, 1), 4.0);
  EXPECT_EQ(d(2, 2), 5.0);
  EXPECT_EQ(d(2, 3), 6.0);
}

TEST(MatrixTextCore, BadValueReportsLineAndText) {
  const std::string text = "1 2\n\n3 4\n5 1.5e\n";
  gridkit::RealMatrix d(3, 2);
  const auto err = gridkit::detail::matrix_text_fill(text, d);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->kind, gridkit::detail::MatrixTextError::Kind::bad_value);
  EXPECT_EQ(err->line, 4);
  EXPECT_EQ(err->row, 3);
  EXPECT_EQ(err->column, 2);
  EXPECT_EQ(err->text, "1.5e");
}

// Lines that keep, or nearly keep, the writer's layout (a blank, then fields
// of 25 characters each followed by a blank or the line end), which the reader
// takes at fixed offsets: each must read exactly as free-format text does.
std::string field(const std::string& text, bool left = false) {
  const std::string pad(25 - text.size(), ' ');
  return left ? text + pad : pad + text;
}
std::string line(const std::vector<std::string>& fields, const std::string& end = "\n") {
  std::string out;
  for (const std::string& f : fields) out += " " + f;
  return out + end;
}

struct LayoutCase {
  const char* why;
  std::string text;
  int rows;
  int cols;
  std::vector<double> row_major;  // values read (all of them when no error)
  std::int64_t error_line = 0;    // with a bad value: where, and its text
  std::int64_t error_column = 0;
  std::string error_text = {};
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.why; }

class MatrixTextLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(MatrixTextLayout, ReadsAsFreeFormat) {
  const LayoutCase& c = GetParam();
  const auto shape = gridkit::detail::matrix_text_shape(c.text);
  ASSERT_EQ(shape.rows, c.rows);
  ASSERT_EQ(shape.cols, c.cols);
  gridkit::RealMatrix d(c.rows, c.cols);
  const auto err = gridkit::detail::matrix_text_fill(c.text, d);
  if (c.error_line == 0) {
    ASSERT_FALSE(err.has_value()) << err->line << ": " << err->text;
  } else {
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->kind, gridkit::detail::MatrixTextError::Kind::bad_value);
    EXPECT_EQ(err->line, c.error_line);
    EXPECT_EQ(err->column, c.error_column);
    EXPECT_EQ(err->text, c.error_text);
  }
  for (std::size_t k = 0; k < c.row_major.size(); ++k) {
    const int i = static_cast<int>(k) / c.cols + 1;
    const int j = static_cast<int>(k) % c.cols + 1;
    EXPECT_TRUE(same(d(i, j), c.row_major[k])) << "(" << i << "," << j << ") = " << d(i, j);
  }
}

const std::string one = field("1.0000000000000000");
const std::string two = field("2.0000000000000000");

INSTANTIATE_TEST_SUITE_P(
    Table, MatrixTextLayout,
    ::testing::Values(
        // the same field first converted, then found again at other columns and lines
        LayoutCase{"miss then hit",
                   line({one, two}) + line({two, one}) + line({one, one}),
                   3,
                   2,
                   {1, 2, 2, 1, 1, 1}},
        // fields need not be right-aligned; a tab may stand for a blank inside one
        LayoutCase{
            "left aligned and tabs", line({field("-1.5", true), field("\t\t3")}), 1, 2, {-1.5, 3}},
        // two values inside one 25-character field are two values of the row
        LayoutCase{"two tokens in a field",
                   line({one, two}) + line({field("7 8"), one}),
                   2,
                   2,
                   {1, 2, 7, 8}},
        // a tab instead of the blank between fields
        LayoutCase{
            "tab separator", line({one, two}) + " " + one + "\t" + two + "\n", 2, 2, {1, 2, 1, 2}},
        // a known field run on by a letter where its separator should be is no value
        LayoutCase{"letter after a field",
                   line({one, two}) + " " + two + " " + one + "x\n",
                   2,
                   2,
                   {1, 2, 2},
                   2,
                   2,
                   "1.0000000000000000x"},
        // a field one byte short shifts the rest of the line off the fixed offsets
        LayoutCase{"line one byte short",
                   line({one, two}) + line({one.substr(1), two}),
                   2,
                   2,
                   {1, 2, 1, 2}},
        // the last line without its line-feed, the last field without a byte after it
        LayoutCase{
            "no final line-feed", line({one, two}) + line({two, one}, ""), 2, 2, {1, 2, 2, 1}},
        LayoutCase{
            "CR LF", line({one, two}, "\r\n") + line({two, one}, "\r\n"), 2, 2, {1, 2, 2, 1}},
        // a longer row's surplus is ignored; a shorter one continues on the next line, so
        // that the row count (one per line) leaves the last row to a line it did not count
        LayoutCase{"long and short rows",
                   line({one, two}) + line({two, one, field("x")}) + line({one}) + line({two}) +
                       line({field("x"), one}),
                   4,
                   2,
                   {1, 2, 2, 1, 1, 2},
                   5,
                   1,
                   "x"},
        LayoutCase{
            "special values",
            line({field("NaN"), field("Infinity")}) + line({field("-Infinity"), field("NaN")}),
            2,
            2,
            {nan, inf, -inf, nan}},
        // a comma ahead of a value is read after a value but is an empty value at a row's
        // start (reached past a short row): a field read in one place must not stand for
        // the same bytes in another
        LayoutCase{"comma field",
                   line({one, two}) + line({two, field(",  1")}) + line({one}) + line({two}) +
                       line({field(",  1"), one}),
                   4,
                   2,
                   {1, 2, 2, 1, 1, 2},
                   5,
                   1,
                   ","},
        // a field of zero bytes matches no unused cache entry
        LayoutCase{"zero bytes",
                   line({one, two}) + line({one, std::string(25, '\0')}),
                   2,
                   2,
                   {1, 2, 1},
                   2,
                   2,
                   std::string(25, '\0')}),
    gridkit::test::name_by(&LayoutCase::why));

// Texts near the writer's layout, for the path that guesses the shape from the
// size and the first line and fills without the row-count pass: it must take
// exactly the texts wholly in the layout, and give what the general path gives.
struct GuessCase {
  const char* why;
  std::string text;
  bool fast;  // whether the guess is confirmed
  int rows;   // shape of the general path
  int cols;
};

void PrintTo(const GuessCase& c, std::ostream* os) { *os << c.why; }

class LayoutGuess : public ::testing::TestWithParam<GuessCase> {};

TEST_P(LayoutGuess, SameAsGeneralPath) {
  const GuessCase& c = GetParam();
  const auto shape = gridkit::detail::matrix_text_shape(c.text);
  ASSERT_EQ(shape.rows, c.rows);
  ASSERT_EQ(shape.cols, c.cols);
  gridkit::RealMatrix general(c.rows, c.cols);
  const bool general_ok = !gridkit::detail::matrix_text_fill(c.text, general).has_value();

  gridkit::RealMatrix d;
  ASSERT_EQ(gridkit::detail::read_in_layout(c.text, d), c.fast);
  if (!c.fast) {
    EXPECT_FALSE(d.is_set());
    return;
  }
  ASSERT_TRUE(general_ok);
  ASSERT_TRUE(d.is_set());
  ASSERT_EQ(d.rows(), c.rows);
  ASSERT_EQ(d.cols(), c.cols);
  for (int i = 1; i <= c.rows; ++i) {
    for (int j = 1; j <= c.cols; ++j) EXPECT_TRUE(same(d(i, j), general(i, j))) << i << "," << j;
  }
}

const std::string rows3 = line({one, two}) + line({two, one}) + line({one, one});

INSTANTIATE_TEST_SUITE_P(
    Table, LayoutGuess,
    ::testing::Values(
        GuessCase{"exact layout", rows3, true, 3, 2},
        // a field may hold its value anywhere between blanks and tabs
        GuessCase{"tabs and special values",
                  line({field("\t-Infinity\t"), field("NaN", true)}) + line({one, field("-0")}),
                  true, 2, 2},
        GuessCase{"empty file", "", false, 0, 0},
        GuessCase{"one line shorter", line({one, two}) + line({one.substr(1), two}), false, 2, 2},
        GuessCase{"one line longer", line({one, two}) + " " + one + " " + two + " \n", false, 2, 2},
        GuessCase{"no final line-feed", line({one, two}) + line({two, one}, ""), false, 2, 2},
        GuessCase{"CR LF", line({one, two}, "\r\n") + line({two, one}, "\r\n"), false, 2, 2},
        GuessCase{"trailing blank line", rows3 + "\n", false, 3, 2},
        // a blank line as long as the others: the size fits 4 rows, the row count says 3
        GuessCase{"blank line of full length", rows3 + std::string(52, ' ') + "\n", false, 3, 2},
        // a header in the layout: the guess says 2 rows, the row count 0
        GuessCase{"header line", line({field("x"), field("y")}) + line({one, two}), false, 0, 2},
        GuessCase{"different last line", line({one, two}) + line({one, field("abc")}), false, 2, 2},
        GuessCase{"extra partial line", rows3 + " 1.0", false, 4, 2},
        // sizes still fit 3 rows of 2, but line 2 has a third field and line 3 one field
        GuessCase{"extra field balanced by a short line",
                  line({one, two}) + line({one, two, one}) + line({two}), false, 3, 2},
        // a surplus field after two blanks: past the first blank, the rest looks like a
        // line of its own, but the general path ignores it (2 rows, not 3)
        GuessCase{"surplus field that keeps the offsets",
                  line({one}) + " " + one + "  " + two + "\n", false, 2, 1},
        // two values in one field: the general path reads 7 and 8 as the row
        GuessCase{"two values in a field", line({one, two}) + line({field("7 8"), one}), false, 2,
                  2},
        // a comma opening a row is an empty value, though the bytes fit the layout
        GuessCase{"comma field", line({one, two}) + line({field(",  1"), one}), false, 1, 2}),
    gridkit::test::name_by(&GuessCase::why));

struct ParseCase {
  const char* text;
  bool ok;
};
void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
class ParseReal : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseReal, AcceptsExactlyTheFreeFormNumbers) {
  const ParseCase& c = GetParam();
  double x = 42.0;
  EXPECT_EQ(gridkit::detail::parse_real(c.text, c.text + std::strlen(c.text), x), c.ok) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Table, ParseReal,
                         ::testing::Values(ParseCase{"1", true}, ParseCase{"-.5E-3", true},
                                           ParseCase{"1.d0",
                                                     true},  // D exponent after a bare point
                                           ParseCase{"Infinity", true},  // as the writer spells it
                                           ParseCase{".", false},        // no digit
                                           ParseCase{"+-1", false},      // two signs
                                           ParseCase{"-inf5", false},    // special word with a tail
                                           ParseCase{"1e", false},       // exponent without digits
                                           ParseCase{"1.5d", false},    // D exponent without digits
                                           ParseCase{"0x1p3", false},   // no hexadecimal forms
                                           ParseCase{"1e5d3", false},   // two exponents
                                           ParseCase{"nan(1)", false},  // no payload forms
                                           ParseCase{"", false}));

class LoadtxtDeath : public TempDir {};

struct DeathCase {
  const char* why;
  std::string text;
  const char* message;  // regex on standard error
};
void PrintTo(const DeathCase& c, std::ostream* os) { *os << c.why; }
class LoadtxtBadFile : public TempDir, public ::testing::WithParamInterface<DeathCase> {};

TEST_P(LoadtxtBadFile, StopsWithDiagnostic) {
  const DeathCase& c = GetParam();
  const std::string path = write(c.text);
  EXPECT_EXIT(
      {
        gridkit::RealMatrix d;
        gridkit::loadtxt(path, d);
      },
      ::testing::ExitedWithCode(2), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadtxtBadFile,
    ::testing::Values(DeathCase{"word", "1 2\n3 x\n",
                                "m.dat' at line 2 \\(row 2, column 2\\)\ncannot read 'x'"},
                      // the row count sees two rows, the second one then runs out
                      DeathCase{"short", "1 2 3\n4 5\n", "ends before row 2 is complete"},
                      DeathCase{"empty value", "1 2\n3,,4\n", "line 2 .*cannot read ','"},
                      DeathCase{"lone CR", "1 2\n3 4\r5\n", "cannot read '4\\?5'"},
                      DeathCase{"long word cut", "1 2\n3 " + std::string(100, 'y') + "\n",
                                "cannot read 'y{40}' as a number"}),
    gridkit::test::name_by(&DeathCase::why));

TEST_F(LoadtxtDeath, AlreadySetMatrix) {
  // Free format, and the writer's layout, which takes a path of its own.
  for (const std::string& text : {std::string("1 2\n"), line({one, two})}) {
    const std::string path = write(text);
    EXPECT_EXIT(
        {
          gridkit::RealMatrix d(0, 0);  // set, even with no elements
          gridkit::loadtxt(path, d);
        },
        ::testing::ExitedWithCode(2),
        "^At line 230 of file utils\nAttempting to allocate already allocated variable 'd'\n$");
  }
}

TEST(LoadtxtCreate, ByteCountOverflow) {
  EXPECT_EXIT(
      {
        gridkit::RealMatrix d;
        gridkit::detail::create_loaded_matrix(std::int64_t{1} << 31, std::int64_t{1} << 30, d, "f");
      },
      ::testing::ExitedWithCode(2),
      "\nInteger overflow when calculating the amount of memory to allocate\n$");
}

TEST(LoadtxtCreate, CountBeyondInt) {
  EXPECT_EXIT(
      {
        gridkit::RealMatrix d;
        gridkit::detail::create_loaded_matrix(3000000000, 1, d, "f");
      },
      ::testing::ExitedWithCode(2), "3000000000 x 1 values; a matrix has at most 2147483647");
}

TEST(LoadtxtCreate, MemoryCannotBeHad) {
#ifdef GRIDKIT_ASAN
  GTEST_SKIP() << "AddressSanitizer's operator new aborts on a failed allocation instead of "
                  "throwing std::bad_alloc, so this path cannot be reached under it";
#endif
  // 2^30 x (2^30 - 1) doubles: the byte count fits in 64 bits, the memory does not exist.
  EXPECT_EXIT(
      {
        gridkit::RealMatrix d;
        gridkit::detail::create_loaded_matrix(std::int64_t{1} << 30, (std::int64_t{1} << 30) - 1, d,
                                              "f");
      },
      ::testing::ExitedWithCode(2),
      "^In file 'utils', around line 231\n.*Cannot allocate memory\n"
      "Error allocating 9223372028264841216 bytes\n$");
}

}  // namespace
