#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "gridkit/utils.hpp"
#include "gridkit/utils/thread_count.hpp"
#include "matrix_text/internal/free_format.hpp"
#include "matrix_text/internal/matrix_text_reader.hpp"
#include "matrix_text/internal/read_report.hpp"
#include "matrix_text/internal/real_token.hpp"
#include "support/param_name.hpp"
#include "support/sanitizers.hpp"
#include "support/scratch_dir.hpp"
#include "support/stream_window.hpp"
#include "support/text_pipe.hpp"

namespace {

using namespace std::string_literals;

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
  const std::string path = dir_ + "/extremes.dat";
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

using gridkit::detail::MatrixTextRead;
using gridkit::detail::MatrixTextTuning;
using gridkit::detail::ReadError;
using Status = MatrixTextRead::Status;

// The text as a regular file that lives in memory only.
class TextFile {
 public:
  explicit TextFile(const std::string& text) : fd_(memfd_create("matrix_text", MFD_CLOEXEC)) {
    for (std::size_t done = 0; fd_ >= 0 && done < text.size();) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  ~TextFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
};

// The core on `text`, as a regular file or through a pipe.
MatrixTextRead read_text(const std::string& text, gridkit::RealMatrix& d,
                         const MatrixTextTuning& tuning = {}, bool through_pipe = false) {
  if (!through_pipe) {
    const TextFile file(text);
    EXPECT_GE(file.fd(), 0);
    return gridkit::detail::read_matrix_text(file.fd(), d, tuning);
  }
  const gridkit::test::TextPipe pipe(text);
  EXPECT_GE(pipe.fd(), 0);
  return gridkit::detail::read_matrix_text(pipe.fd(), d, tuning);
}

// A short row takes its missing values from the next line, which leaves the
// last row without values: the core says where, and d stays unset.
TEST(MatrixTextCore, ShortRowContinuesOnNextLine) {
  const std::string text = "1 2 3\n4 5\n6\n";
  gridkit::RealMatrix d;
  const MatrixTextRead r = read_text(text, d);
  ASSERT_EQ(r.status, Status::bad_text);
  EXPECT_EQ(r.rows, 3);
  EXPECT_EQ(r.cols, 3);
  EXPECT_EQ(r.error.kind, gridkit::error_kind::ends_inside_row);
  EXPECT_EQ(r.error.line, 4);
  EXPECT_EQ(r.error.row, 3);
  EXPECT_EQ(r.error.column, 1);
  EXPECT_FALSE(d.is_set());
}

TEST(MatrixTextCore, BadValueReportsLineAndText) {
  const std::string text = "1 2\n\n3 4\n5 1.5e\n";
  gridkit::RealMatrix d;
  const MatrixTextRead r = read_text(text, d);
  ASSERT_EQ(r.status, Status::bad_text);
  EXPECT_EQ(r.error.kind, gridkit::error_kind::not_a_number);
  EXPECT_EQ(r.error.line, 4);
  EXPECT_EQ(r.error.row, 3);
  EXPECT_EQ(r.error.column, 2);
  EXPECT_EQ(r.error.text, "1.5e");
}

// Lines in, or near, the writer's layout (a blank, then fields of 25
// characters each followed by a blank or the line end): each must read as
// free-format text does.
std::string field(const std::string& text, bool left = false) {
  const std::string pad(25 - text.size(), ' ');
  return left ? text + pad : pad + text;
}
std::string line(const std::vector<std::string>& fields, const std::string& end = "\n") {
  std::string out;
  for (const std::string& f : fields) out += " " + f;
  return out + end;
}

struct TextCase {
  const char* why;
  std::string text;
  int rows;
  int cols;
  std::vector<double> row_major;  // the values, when the text reads without error
  std::int64_t error_line = 0;    // with an error: where, and the offending text
  std::int64_t error_column = 0;
  std::string error_text = {};
  gridkit::error_kind error_kind = gridkit::error_kind::not_a_number;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.why; }

class MatrixTextCases : public ::testing::TestWithParam<TextCase> {};

TEST_P(MatrixTextCases, ReadsAsFreeFormat) {
  const TextCase& c = GetParam();
  gridkit::RealMatrix d;
  const MatrixTextRead r = read_text(c.text, d);
  EXPECT_EQ(r.rows, c.rows);
  EXPECT_EQ(r.cols, c.cols);
  if (c.error_line != 0) {
    ASSERT_EQ(r.status, Status::bad_text);
    EXPECT_EQ(r.error.kind, c.error_kind);
    EXPECT_EQ(r.error.line, c.error_line);
    EXPECT_EQ(r.error.column, c.error_column);
    EXPECT_EQ(r.error.text, c.error_text);
    return;
  }
  ASSERT_EQ(r.status, Status::ok) << r.error.line << ": " << r.error.text;
  ASSERT_EQ(d.rows(), c.rows);
  ASSERT_EQ(d.cols(), c.cols);
  ASSERT_EQ(c.row_major.size(), d.size());
  for (std::size_t k = 0; k < c.row_major.size(); ++k) {
    const int i = static_cast<int>(k) / c.cols + 1;
    const int j = static_cast<int>(k) % c.cols + 1;
    EXPECT_TRUE(same(d(i, j), c.row_major[k])) << "(" << i << "," << j << ") = " << d(i, j);
  }
}

const std::string one = field("1.0000000000000000");
const std::string two = field("2.0000000000000000");
const std::string rows3 = line({one, two}) + line({two, one}) + line({one, one});

std::vector<TextCase> text_cases() {
  return {
      TextCase{"writer layout", rows3, 3, 2, {1, 2, 2, 1, 1, 1}},
      // fields need not be right-aligned; a tab may stand for a blank inside one
      TextCase{
          "left aligned and tabs", line({field("-1.5", true), field("\t\t3")}), 1, 2, {-1.5, 3}},
      // two values inside one 25-character field are two values of the row
      TextCase{"two tokens in a field",
               line({one, two}) + line({field("7 8"), one}),
               2,
               2,
               {1, 2, 7, 8}},
      // a tab instead of the blank between fields
      TextCase{
          "tab separator", line({one, two}) + " " + one + "\t" + two + "\n", 2, 2, {1, 2, 1, 2}},
      // a number run on by a letter where its separator should be is no value
      TextCase{"letter after a field",
               line({one, two}) + " " + two + " " + one + "x\n",
               2,
               2,
               {},
               2,
               2,
               "1.0000000000000000x"},
      // a field one byte short shifts the rest of the line
      TextCase{
          "line one byte short", line({one, two}) + line({one.substr(1), two}), 2, 2, {1, 2, 1, 2}},
      TextCase{"no final line-feed", line({one, two}) + line({two, one}, ""), 2, 2, {1, 2, 2, 1}},
      TextCase{"CR LF", line({one, two}, "\r\n") + line({two, one}, "\r\n"), 2, 2, {1, 2, 2, 1}},
      // a longer row's surplus is ignored; a shorter one continues on the next line, so
      // that the row count (one per line) leaves the last row to a line it did not count
      TextCase{"long and short rows",
               line({one, two}) + line({two, one, field("x")}) + line({one}) + line({two}) +
                   line({field("x"), one}),
               4,
               2,
               {},
               5,
               1,
               "x"},
      TextCase{"special values",
               line({field("NaN"), field("Infinity")}) + line({field("-Infinity"), field("NaN")}),
               2,
               2,
               {nan, inf, -inf, nan}},
      // a comma ahead of a value is read after a value but is an empty value at a row's
      // start (reached past a short row)
      TextCase{"comma field",
               line({one, two}) + line({two, field(",  1")}) + line({one}) + line({two}) +
                   line({field(",  1"), one}),
               4,
               2,
               {},
               5,
               1,
               ","},
      // NUL bytes: the text is no text, wherever they are
      TextCase{"zero bytes",
               line({one, two}) + line({one, std::string(25, '\0')}),
               2,
               2,
               {},
               2,
               0,
               "",
               gridkit::error_kind::nul_byte},
      TextCase{"NUL line", "1 2\n\0\n3 4\n"s, 1, 2, {}, 2, 0, "", gridkit::error_kind::nul_byte},
      TextCase{"NUL beyond a row's values",
               line({one}) + " " + one + " \0\n"s,
               2,
               1,
               {},
               2,
               0,
               "",
               gridkit::error_kind::nul_byte},
      TextCase{"NUL after a header",
               "x y\n1 2\n\0\n"s,
               0,
               2,
               {},
               3,
               0,
               "",
               gridkit::error_kind::nul_byte},
      TextCase{"NUL after the rows",
               "1 2\n3 4\nend\n\0"s,
               2,
               2,
               {},
               4,
               0,
               "",
               gridkit::error_kind::nul_byte},
      // The read ends at once, before any shape is worked out.
      TextCase{"NUL in the first line",
               "1 2\0\n 3 4\n"s,
               0,
               0,
               {},
               1,
               0,
               "",
               gridkit::error_kind::nul_byte},
      TextCase{"NUL between values",
               "1 2 3\n4 \0 x\n"s,
               2,
               3,
               {},
               2,
               0,
               "",
               gridkit::error_kind::nul_byte},
      TextCase{
          "NUL without columns", "\n1\n2 \0\n"s, 2, 0, {}, 3, 0, "", gridkit::error_kind::nul_byte},
      // beyond the 40 bytes of a word that a diagnostic shows
      TextCase{"NUL late in a long word",
               "1 2\n3 " + std::string(60, '7') + "\0\n"s,
               2,
               2,
               {},
               2,
               0,
               "",
               gridkit::error_kind::nul_byte},
      // a value that cannot be read comes before a NUL byte after it
      TextCase{"bad value before a NUL", "1 2\n3 x \0\n"s, 2, 2, {}, 2, 2, "x"},
      TextCase{"NUL in a cut last line",
               line({one, two}) + " \0"s,
               1,
               2,
               {},
               2,
               0,
               "",
               gridkit::error_kind::nul_byte},
      TextCase{"trailing blank line", rows3 + "\n", 3, 2, {1, 2, 2, 1, 1, 1}},
      // a blank line as long as the others is no row
      TextCase{"blank line of full length",
               rows3 + std::string(52, ' ') + "\n",
               3,
               2,
               {1, 2, 2, 1, 1, 1}},
      TextCase{"header line", line({field("x"), field("y")}) + line({one, two}), 0, 2, {}},
      // lines of the writer's length and a shorter last one without its line-feed: a cut file,
      // however much of the last line is left
      TextCase{
          "extra partial line", rows3 + " 1.0", 4, 2, {}, 4, 0, "", gridkit::error_kind::truncated},
      TextCase{"cut inside the last field",
               line({one, two}) + line({two, one}) + " " + one + " " + two.substr(0, 10),
               3,
               2,
               {},
               3,
               0,
               "",
               gridkit::error_kind::truncated},
      TextCase{"cut inside the last digits",
               rows3.substr(0, rows3.size() - 2),
               3,
               2,
               {},
               3,
               0,
               "",
               gridkit::error_kind::truncated},
      TextCase{
          "cut after a blank", rows3 + " ", 3, 2, {}, 4, 0, "", gridkit::error_kind::truncated},
      // other files keep the free-format rules: a short last line continues the row
      TextCase{"short last line of another layout",
               "1 2\n3 4\n5",
               3,
               2,
               {},
               3,
               2,
               "",
               gridkit::error_kind::ends_inside_row},
      TextCase{"cut after a line of another length",
               line({one, two}) + line({one.substr(1), two}) + " 1.0",
               3,
               2,
               {},
               3,
               2,
               "",
               gridkit::error_kind::ends_inside_row},
      // one line has no lines before it to be shorter than
      TextCase{"single cut line", " " + one.substr(0, 15), 1, 1, {1.0}},
      // a surplus field after two blanks is ignored: 2 rows, not 3
      TextCase{"surplus field", line({one}) + " " + one + "  " + two + "\n", 2, 1, {1, 1}},
      // the comma opening a row is an empty value
      TextCase{"comma opening a row", line({one, two}) + line({field(",  1"), one}), 1, 2, {1, 2}},
      // long tokens: a zero run that leaves the double range, and a long mantissa
      TextCase{
          "long tokens",
          "0." + std::string(123455, '0') + "1e1234567 1" + std::string(3000, '0') + "e-3000\n",
          1,
          2,
          {inf, 1.0}},
      TextCase{"empty", "", 0, 0, {}},
      TextCase{"blank first line", "\n1 2\n3\n", 2, 0, {}},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, MatrixTextCases, ::testing::ValuesIn(text_cases()),
                         gridkit::test::name_by(&TextCase::why));

// Everything a read gives, for comparing two reads.
struct Outcome {
  MatrixTextRead r;
  bool set = false;
  int rows = 0;
  int cols = 0;
  std::vector<std::uint64_t> bits;
};

Outcome outcome_of(const std::string& text, const MatrixTextTuning& tuning, bool through_pipe) {
  gridkit::RealMatrix d;
  Outcome out;
  out.r = read_text(text, d, tuning, through_pipe);
  out.set = d.is_set();
  out.rows = d.rows();
  out.cols = d.cols();
  for (std::size_t k = 0; k < d.size(); ++k) {
    double x = d.data()[k];
    if (std::isnan(x)) x = std::copysign(nan, x);  // one NaN per sign
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    out.bits.push_back(b);
  }
  return out;
}

void expect_same_outcome(const Outcome& a, const Outcome& b, const std::string& what) {
  EXPECT_EQ(a.r.status, b.r.status) << what;
  EXPECT_EQ(a.r.rows, b.r.rows) << what;
  EXPECT_EQ(a.r.cols, b.r.cols) << what;
  EXPECT_EQ(a.r.error.kind, b.r.error.kind) << what;
  EXPECT_EQ(a.r.error.line, b.r.error.line) << what;
  EXPECT_EQ(a.r.error.row, b.r.error.row) << what;
  EXPECT_EQ(a.r.error.column, b.r.error.column) << what;
  EXPECT_EQ(a.r.error.text, b.r.error.text) << what;
  EXPECT_EQ(a.set, b.set) << what;
  EXPECT_EQ(a.rows, b.rows) << what;
  EXPECT_EQ(a.cols, b.cols) << what;
  EXPECT_TRUE(a.bits == b.bits) << what;
}

class ThreadCountReset : public ::testing::Test {
 protected:
  void TearDown() override { gridkit::set_thread_count(0); }
};

// Repeated values are taken from the fields already read: values whose
// fields differ in one byte only (the last digit, the sign, -0 and 0), and
// fields of the layout that hold something else (two values, a value and a
// comma, Infinity) must still read as the rules say, on every thread count.
TEST_F(ThreadCountReset, RepeatedFieldsReadAsTheirText) {
  const double few[] = {0.0, -0.0, 0.1, std::nextafter(0.1, 1.0), -0.1, 1e300, 5e-324, 1.5};
  gridkit::RealMatrix m(3000, 7);
  for (std::size_t k = 0; k < m.size(); ++k) m.data()[k] = few[(k * 7 + k / 5) % 8];
  gridkit::test::ScratchDir scratch;
  const std::string path = scratch.file("m.dat");
  gridkit::savetxt(path, m);
  std::string text = gridkit::test::read_file(path);
  // Row 2's first field holds two values; row 3's a value and a comma; row 4
  // Infinity: each a field of the layout's size that the cache must not take.
  const std::size_t row = 26 * 7 + 1;
  text.replace(row + 1, 25, "   1.5  2.5              ");
  text.replace(2 * row + 1, 25, "  0.5,                   ");
  text.replace(3 * row + 1, 25, "                 Infinity");
  // Row 2's second value is 2.5, so its later values shift by one and its
  // last field is surplus.
  gridkit::RealMatrix want(m.rows(), m.cols());
  std::memcpy(want.data(), m.data(), m.size() * sizeof(double));
  want(2, 1) = 1.5;
  want(2, 2) = 2.5;
  for (int j = 3; j <= 7; ++j) want(2, j) = m(2, j - 1);
  want(3, 1) = 0.5;
  want(4, 1) = INFINITY;
  std::ofstream(path, std::ios::binary) << text;
  for (const int threads : {1, 4}) {
    gridkit::set_thread_count(threads);
    const gridkit::RealMatrix got = gridkit::read_matrix(path);
    ASSERT_EQ(got.rows(), want.rows());
    for (std::size_t k = 0; k < want.size(); ++k) {
      ASSERT_TRUE(same(got.data()[k], want.data()[k])) << threads << " " << k;
    }
  }
}

// Every text reads alike on 1, 2, 3 and 7 threads, in chunks small enough
// that their boundaries fall on every byte, with the least read buffer, and
// through a pipe: shape, every value's bits and every diagnostic.
TEST_F(ThreadCountReset, SameResultForEveryThreadCountAndChunk) {
  std::vector<std::string> texts;
  for (const TextCase& c : text_cases()) {
    if (c.text.size() < 4096) texts.push_back(c.text);
  }
  texts.push_back("1 2\n3 x\n");
  texts.push_back("1 2 3\n4 5\n");
  texts.push_back("1 2\n3,,4\n");
  texts.push_back("1 2\n3 4\r5\n");
  texts.push_back("x y z\n1 2 3\n");
  texts.push_back("1 2\n\n \t \n3 4\n\n\n");
  texts.push_back(" 1.5D+02 -2.5d-1\r\n+.5 5.\r\n\r\n");
  texts.push_back("1 2\n3 " + std::string(300, '7') + "\n");  // a token longer than the buffer
  texts.push_back("1 2\n3 4\n" + std::string(300, ' ') + "5 6\n7");  // white beyond a buffer
  // First lines whose values and words differ, or that end early, some
  // longer than the least buffer.
  texts.push_back("1,2 3\n4 5\n6 7\n");
  texts.push_back("1 , 2\n3\n4 5 6\n");
  texts.push_back("1,x\n2\n");
  texts.push_back("x 1\n2 3\n");
  texts.push_back(",\n1\n");
  texts.push_back("1 2 x\n3 4 5\n");
  texts.push_back("\r\n1 2\n");
  texts.push_back("1 2\r\n3 4\r\n");
  texts.push_back("1 2 3");
  texts.push_back("1 , 2");
  std::string wide;
  for (int j = 0; j < 120; ++j) wide += " " + std::to_string(j) + ".5";
  texts.push_back(wide + "\n" + wide + "\n");
  texts.push_back(wide);
  texts.push_back(wide + " 1.5e\n" + wide + " 2\n");
  texts.push_back(wide + std::string(300, ' ') + "x\n" + wide + " 2\n");
  texts.push_back(wide + " 7\r\n" + wide + "\r\n");
  // Blanks up to the line-feed, beyond the buffer: the line is passed whole.
  texts.push_back(wide + std::string(300, ' ') + "\n" + wide + "\n");
  texts.push_back("1 , " + wide + std::string(300, ' ') + "\n1\n2 3\n" + wide + "\n");
  texts.push_back(wide + std::string(1, '\0') + "\n1\n");
  texts.push_back("x" + wide + "\n1 2\n");
  std::string joined;
  for (int j = 0; j < 150; ++j) joined += std::to_string(j) + ",";
  texts.push_back(joined + " 1 2\n3 4 5\n6\n");
  texts.push_back(joined + "\n1\n");
  texts.push_back("1 2 " + joined + "q\n3 4 5\n");
  for (const std::string& text : texts) {
    gridkit::set_thread_count(1);
    const Outcome want = outcome_of(text, {}, false);
    expect_same_outcome(outcome_of(text, {}, true), want, "pipe: " + text.substr(0, 60));
    expect_same_outcome(outcome_of(text, {0, gridkit::detail::min_buffer_bytes}, true), want,
                        "pipe, least buffer: " + text.substr(0, 60));
    for (const int threads : {1, 2, 3, 7}) {
      gridkit::set_thread_count(threads);
      const MatrixTextTuning tunings[] = {{0, 0},
                                          {1, 0},
                                          {2, 0},
                                          {3, 0},
                                          {7, 0},
                                          {64, 0},
                                          {0, gridkit::detail::min_buffer_bytes},
                                          {1, gridkit::detail::min_buffer_bytes}};
      for (const MatrixTextTuning& tuning : tunings) {
        expect_same_outcome(outcome_of(text, tuning, false), want,
                            std::to_string(threads) + " threads, chunk " +
                                std::to_string(tuning.chunk_bytes) + ", buffer " +
                                std::to_string(tuning.buffer_bytes) + ": " + text.substr(0, 60));
      }
      if (HasFailure()) return;
    }
  }
}

// A stream's first line is read value by value while its words are
// counted: a line far longer than the read buffer, with no line-feed, leaves
// the buffer at its size and gives its values.
TEST(MatrixTextCore, StreamFirstLineIsNotHeldWhole) {
  constexpr int cols = 100000;
  const std::string text = gridkit::test::wide_first_line(cols);
  {
    gridkit::test::StreamWindow stream(text);
    ASSERT_EQ(stream.described, 0);
    ASSERT_FALSE(stream.in.regular);
    gridkit::detail::Window& w = stream.window;
    gridkit::detail::Cursor c;
    gridkit::detail::FirstLine first;
    gridkit::detail::read_first_line(w, c, first);
    EXPECT_EQ(first.cols, cols);
    EXPECT_EQ(w.capacity(), gridkit::detail::min_buffer_bytes);
    ASSERT_EQ(first.values.size(), std::size_t{cols});
    for (int j = 0; j < cols; ++j) ASSERT_EQ(first.values[j], j + 0.25) << j;
  }
  gridkit::RealMatrix d;
  const MatrixTextRead r = read_text(text, d, {0, gridkit::detail::min_buffer_bytes}, true);
  ASSERT_EQ(r.status, Status::ok);
  ASSERT_EQ(d.rows(), 1);
  ASSERT_EQ(d.cols(), cols);
  for (int j = 0; j < cols; ++j) ASSERT_EQ(d(1, j + 1), j + 0.25) << j;
}

// The same for a larger text, with default buffers and chunks from a few
// lines to a few bytes, and the file's default split on many threads.
TEST_F(ThreadCountReset, SameResultForLargeText) {
  std::mt19937_64 rng(77);
  std::string text;
  for (int i = 0; i < 400; ++i) {
    for (int j = 0; j < 30; ++j) {
      const std::uint64_t bits = rng();
      double x;
      std::memcpy(&x, &bits, sizeof x);
      char buf[40];
      std::snprintf(buf, sizeof buf, j % 3 == 0 ? " %.17g" : j % 3 == 1 ? "\t%.6e" : ", %.3g", x);
      text += buf;
    }
    text += i % 7 == 0 ? "\r\n\n" : "\n";
  }
  gridkit::set_thread_count(1);
  const Outcome want = outcome_of(text, {}, false);
  ASSERT_EQ(want.r.status, Status::ok);
  ASSERT_EQ(want.rows, 400);
  for (const int threads : {2, 3, 7, 16}) {
    gridkit::set_thread_count(threads);
    for (const std::size_t chunk : {0, 1, 97, 1000, 4096, 65536}) {
      expect_same_outcome(outcome_of(text, {chunk, 0}, false), want,
                          std::to_string(threads) + " threads, chunk " + std::to_string(chunk));
    }
  }
  // A bad value late in the text: found on every split, and reported alike.
  text.replace(text.size() - 30, 1, "q");
  gridkit::set_thread_count(1);
  const Outcome bad = outcome_of(text, {}, false);
  ASSERT_EQ(bad.r.status, Status::bad_text);
  for (const int threads : {2, 7}) {
    gridkit::set_thread_count(threads);
    expect_same_outcome(outcome_of(text, {1000, 0}, false), bad, std::to_string(threads));
  }
}

// A large text in the writer's layout, cut or holding a NUL byte: the same
// diagnostic on every split, when the rows are read in parallel as when they
// are read in one pass, and through a pipe.
TEST_F(ThreadCountReset, DamageIsFoundAlikeInALargeText) {
  constexpr int rows = 400;
  constexpr int cols = 30;
  std::string text;
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      char f[gridkit::field_width];
      gridkit::format_field(1.0 / (1.0 + i * cols + j), f);
      text += ' ';
      text.append(f, sizeof f);
    }
    text += '\n';
  }
  const std::size_t line_bytes = 26 * cols + 1;
  std::string nul_in_blanks = text;
  nul_in_blanks[199 * line_bytes + 3 * 26 + 1] = '\0';  // a blank before row 200's 4th value
  struct Damaged {
    std::string text;
    gridkit::error_kind kind;
    std::int64_t line;
  };
  const Damaged cases[] = {
      {text.substr(0, text.size() - 40), gridkit::error_kind::truncated, rows},
      {text.substr(0, text.size() - 1 - 26 * cols + 3), gridkit::error_kind::truncated, rows},
      {nul_in_blanks, gridkit::error_kind::nul_byte, 200},
      {text + "end\n\n\0\n"s, gridkit::error_kind::nul_byte, rows + 3},
  };
  for (const Damaged& c : cases) {
    const std::string what = "line " + std::to_string(c.line);
    gridkit::set_thread_count(1);
    const Outcome want = outcome_of(c.text, {}, false);
    ASSERT_EQ(want.r.status, Status::bad_text) << what;
    EXPECT_EQ(want.r.error.kind, c.kind) << what;
    EXPECT_EQ(want.r.error.line, c.line) << what;
    expect_same_outcome(outcome_of(c.text, {}, true), want, "pipe, " + what);
    for (const int threads : {2, 3, 7}) {
      gridkit::set_thread_count(threads);
      for (const std::size_t chunk : {0, 97, 4096, 65536}) {
        expect_same_outcome(
            outcome_of(c.text, {chunk, 0}, false), want,
            what + ", " + std::to_string(threads) + " threads, chunk " + std::to_string(chunk));
      }
    }
  }
}

// Accepted texts carry the value they must give (written out by hand), and a
// refused text must leave x alone.
struct ParseCase {
  const char* text;
  bool ok;
  double value;  // when ok
};
void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
class ParseReal : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseReal, AcceptsExactlyTheFreeFormNumbers) {
  const ParseCase& c = GetParam();
  double x = 42.0;
  ASSERT_EQ(gridkit::detail::parse_real(c.text, c.text + std::strlen(c.text), x), c.ok) << c.text;
  EXPECT_TRUE(same(x, c.ok ? c.value : 42.0)) << c.text << " gave " << x;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseReal,
    ::testing::Values(ParseCase{"1", true, 1.0}, ParseCase{"-.5E-3", true, -0.0005},
                      ParseCase{"1.d0", true, 1.0},       // D exponent after a bare point
                      ParseCase{"+2.5D+2", true, 250.0},  // leading plus, upper-case D
                      ParseCase{"Infinity", true, inf},   // as the writer spells it
                      ParseCase{"-INF", true, -inf},      // any case, signed
                      ParseCase{"-0.0", true, -0.0},      // the sign of zero kept
                      ParseCase{"nan", true, nan}, ParseCase{".", false, 0},
                      ParseCase{"+-1", false, 0},     // no digit; two signs
                      ParseCase{"-inf5", false, 0},   // special word with a tail
                      ParseCase{"1e", false, 0},      // exponent without digits
                      ParseCase{"1.5d", false, 0},    // D exponent without digits
                      ParseCase{"0x1p3", false, 0},   // no hexadecimal forms
                      ParseCase{"1e5d3", false, 0},   // two exponents
                      ParseCase{"nan(1)", false, 0},  // no payload forms
                      ParseCase{"", false, 0}));

class LoadtxtDeath : public TempDir {};

struct DeathCase {
  const char* why;
  std::string text;
  const char* message;  // regex on the diagnostic
};
void PrintTo(const DeathCase& c, std::ostream* os) { *os << c.why; }
class LoadtxtBadFile : public TempDir, public ::testing::WithParamInterface<DeathCase> {};

// In process: the error read_matrix throws, whose what() loadtxt prints.
TEST_P(LoadtxtBadFile, DiagnosticNamesTheFault) {
  const DeathCase& c = GetParam();
  const std::string path = write(c.text);
  try {
    (void)gridkit::read_matrix(path);
    ADD_FAILURE() << "no error";
  } catch (const gridkit::text_file_error& e) {
    EXPECT_TRUE(std::regex_search(e.what(), std::regex(c.message))) << e.what();
  }
}

// The classic call ends the process with that diagnostic and status 2.
TEST_F(LoadtxtDeath, BadValueStopsWithDiagnostic) {
  const std::string path = write("1 2\n3 x\n");
  EXPECT_EXIT(
      {
        gridkit::RealMatrix d;
        gridkit::loadtxt(path, d);
      },
      ::testing::ExitedWithCode(2),
      "^loadtxt: read error in '.*m.dat' at line 2 \\(row 2, column 2\\)\n"
      "cannot read 'x' as a number\n$");
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadtxtBadFile,
    ::testing::Values(
        DeathCase{"word", "1 2\n3 x\n", "m.dat' at line 2 \\(row 2, column 2\\)\ncannot read 'x'"},
        // the row count sees two rows, the second one then runs out
        DeathCase{"short", "1 2 3\n4 5\n", "ends before row 2 is complete"},
        DeathCase{"empty value", "1 2\n3,,4\n", "line 2 \\(row 2, column 2\\)\ncannot read ','"},
        DeathCase{"lone CR", "1 2\n3 4\r5\n", "cannot read '4\\\\x0d5'"},
        // bytes from the file cannot drive the terminal
        DeathCase{"escape sequence", "1 2\n3 \x1b[2J\x9b\n",
                  "cannot read '\\\\x1b\\[2J\\\\x9b' as a number"},
        DeathCase{"long word cut", "1 2\n3 " + std::string(100, 'y') + "\n",
                  "cannot read 'y{40}'\\.\\.\\. \\(100 bytes\\) as a number"}),
    gridkit::test::name_by(&DeathCase::why));

TEST_F(LoadtxtDeath, AlreadySetMatrix) {
  // Also before the error of a shape the file cannot fill.
  for (const std::string& text : {std::string("1 2\n"), std::string("1 2 3\n4\n")}) {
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

// Shapes no test file can give: the checks, then the diagnostics loadtxt makes of them.
TEST(LoadtxtCreate, ShapeChecksInOrder) {
  const gridkit::RealMatrix unset;
  const gridkit::RealMatrix set(0, 0);
  EXPECT_EQ(gridkit::detail::shape_status(unset, 3, 4), Status::ok);
  EXPECT_EQ(gridkit::detail::shape_status(set, 3, 4), Status::already_set);
  EXPECT_EQ(gridkit::detail::shape_status(set, std::int64_t{1} << 31, std::int64_t{1} << 30),
            Status::already_set);
  EXPECT_EQ(gridkit::detail::shape_status(unset, std::int64_t{1} << 31, std::int64_t{1} << 30),
            Status::count_overflow);
  EXPECT_EQ(gridkit::detail::shape_status(unset, 3000000000, 1), Status::beyond_int);
  EXPECT_EQ(gridkit::detail::shape_status(unset, 1, 3000000000), Status::beyond_int);
}

MatrixTextRead failed(Status status, std::int64_t rows, std::int64_t cols) {
  MatrixTextRead r;
  r.status = status;
  r.rows = rows;
  r.cols = cols;
  return r;
}

// The error a shape gives names the file and the shape: loadtxt's, with the
// texts of its stop (`stop_texts`) or of its throw.
gridkit::text_file_error shape_error(Status status, std::int64_t rows, std::int64_t cols,
                                     bool stop_texts = false) {
  gridkit::detail::ReadSource src = gridkit::detail::ReadSource::file("f", "loadtxt");
  src.stop_texts = stop_texts;
  return gridkit::detail::read_error(failed(status, rows, cols), src,
                                     gridkit::detail::ReadRules::classic);
}

TEST(LoadtxtCreate, ByteCountOverflow) {
  const gridkit::text_file_error e =
      shape_error(Status::count_overflow, std::int64_t{1} << 31, std::int64_t{1} << 30);
  EXPECT_EQ(e.kind(), gridkit::text_file_error::Kind::shape_too_large);
  EXPECT_STREQ(e.what(),
               "loadtxt: 'f' holds 2147483648 x 1073741824 values\n"
               "Integer overflow when calculating the amount of memory to allocate");
}

TEST(LoadtxtCreate, CountBeyondInt) {
  const gridkit::text_file_error e = shape_error(Status::beyond_int, 3000000000, 1);
  EXPECT_EQ(e.kind(), gridkit::text_file_error::Kind::shape_too_large);
  EXPECT_STREQ(e.message(),
               "'f' holds 3000000000 x 1 values; a matrix has at most 2147483647 rows and columns");
}

TEST(LoadtxtCreate, MemoryCannotBeHad) {
#if defined(GRIDKIT_ASAN) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's operator new aborts on a failed allocation instead of "
                  "throwing std::bad_alloc, so this path cannot be reached under it";
#endif
  // 2^30 x (2^30 - 1) doubles: the byte count fits in 64 bits, the memory does not exist.
  const std::int64_t rows = std::int64_t{1} << 30;
  const std::int64_t cols = rows - 1;
  gridkit::RealMatrix m;
  ASSERT_EQ(gridkit::detail::create_matrix(m, rows, cols), Status::no_memory);
  EXPECT_FALSE(m.is_set());
  const gridkit::text_file_error e = shape_error(Status::no_memory, rows, cols, true);
  EXPECT_EQ(e.kind(), gridkit::text_file_error::Kind::no_memory);
  EXPECT_EQ(e.os_error(), std::errc::not_enough_memory);
  EXPECT_STREQ(e.what(),
               "In file 'utils', around line 231\nOperating system error: Cannot allocate memory\n"
               "Error allocating 9223372028264841216 bytes");
  // Thrown, the location lines give way to the call's name and the shape.
  const gridkit::text_file_error thrown = shape_error(Status::no_memory, rows, cols);
  EXPECT_EQ(thrown.kind(), gridkit::text_file_error::Kind::no_memory);
  EXPECT_EQ(thrown.os_error(), std::errc::not_enough_memory);
  EXPECT_STREQ(thrown.what(),
               "loadtxt: 'f' holds 1073741824 x 1073741823 values\n"
               "Error allocating 9223372028264841216 bytes: Cannot allocate memory");
}

// 20,000 words on the first line, then 20,000 lines of one value: 80 KB whose
// shape, 20,001 x 20,000, would take 3.2 GB. The read error comes at once,
// and without that allocation: under an address-space limit far below it.
TEST_F(LoadtxtDeath, ShapeBeyondWhatTheFileHolds) {
#if defined(GRIDKIT_ASAN) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's shadow memory rules out an address-space limit";
#endif
  std::string text;
  for (int k = 0; k < 20000; ++k) text += k + 1 < 20000 ? "1 " : "1\n";
  for (int k = 0; k < 20000; ++k) text += "1\n";
  const std::string path = write(text);
  EXPECT_EXIT(
      {
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = std::uint64_t{1} << 30;  // 1 GiB: room for the process, not the matrix
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(99);
        gridkit::RealMatrix d;
        gridkit::loadtxt(path, d);
      },
      ::testing::ExitedWithCode(2),
      "^loadtxt: read error in '.*m.dat' at line 20002 \\(row 3, column 1\\)\n"
      "the file ends before row 3 is complete\n$");
  // The core reports the same, d untouched.
  gridkit::RealMatrix d;
  const MatrixTextRead r = read_text(text, d);
  EXPECT_EQ(r.status, Status::bad_text);
  EXPECT_EQ(r.rows, 20001);
  EXPECT_EQ(r.cols, 20000);
  EXPECT_FALSE(d.is_set());
}

}  // namespace
