// savetxt with SaveOptions against a text built value by value, for every
// block size and thread count; the defaults against the classic bytes; the
// shortest form read back to the same bits by loadtxt and, where they are
// installed, by Python, numpy, pandas and R.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "gridkit/constants.hpp"
#include "gridkit/utils.hpp"
#include "matrix_text/internal/savetxt.hpp"
#include "support/scratch_dir.hpp"

namespace {

using gridkit::RealMatrix;
using gridkit::SaveOptions;
using gridkit::test::read_file;

// Copying the bytes takes any 64-bit pattern as it is, so random words can become subnormals,
// infinities or NaNs as well as ordinary values.
double from_bits(std::uint64_t bits) {
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// The prefix goes in front of the text and again after each newline, and one newline closes the
// block: "x y\nsecond line" with "% " gives "% x y\n% second line\n". A newline at the end of the
// text therefore yields one more line holding just the prefix, so "h\n" with an empty prefix gives
// "h\n\n". Empty text gives nothing at all, not even a prefix.
std::string commented(const std::string& text, const std::string& comments) {
  if (text.empty()) return {};
  std::string out = comments;
  for (const char ch : text) {
    out += ch;
    if (ch == '\n') out += comments;
  }
  return out + "\n";
}

// A finite double as Python's repr writes it, built from printf's digits: the
// fewest significant digits that read back to x, fixed-point when the
// decimal exponent is from -4 to 15 (a whole value with ".0"), scientific
// with a signed two-digit or longer exponent otherwise.
std::string python_repr(double x) {
  char sci[64];
  // The loop has no upper bound because 17 significant digits are enough to read any finite double
  // back. A NaN never compares equal to itself and would loop forever, which is why oracle deals
  // with NaN and the infinities before it calls this.
  for (int digits = 1;; ++digits) {
    std::snprintf(sci, sizeof sci, "%.*e", digits - 1, x);
    if (std::strtod(sci, nullptr) == x) break;
  }
  const std::string text = sci;
  const std::size_t e = text.find('e');
  // The exponent is read from the shortened digits, after rounding. atoi accepts the sign and the
  // leading zero, so "e-05" gives -5.
  const int exponent = std::atoi(text.c_str() + e + 1);
  if (x == 0 || exponent < -4 || exponent >= 16)
    return x == 0 ? (std::signbit(x) ? "-0.0" : "0.0") : text;
  // Sign and point are dropped here and put back below: "-2.68e+00" leaves "268".
  std::string digits;
  for (const char ch : text.substr(0, e)) {
    if (ch >= '0' && ch <= '9') digits += ch;
  }
  std::string out = std::signbit(x) ? "-" : "";
  // The zeros between the point and the first digit number one less than the exponent's size: 1e-4
  // has exponent -4 and digits "1", so three zeros give "0.0001".
  if (exponent < 0)
    return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  // Count of digits before the point, from 1 to 16 here since the exponent is from 0 to 15.
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  // Too few digits to reach the point means a whole value, padded with zeros: 1e15 has the digit
  // "1" and 16 places, so 15 zeros and ".0" follow.
  if (digits.size() <= whole) return out + digits + std::string(whole - digits.size(), '0') + ".0";
  return out + digits.substr(0, whole) + "." + digits.substr(whole);
}

// The text SaveOptions describe, value by value.
std::string oracle(const RealMatrix& m, const SaveOptions& o) {
  std::string text = commented(o.header, o.comments);
  for (int i = 1; i <= m.rows(); ++i) {
    // The classic layout opens a row with one space, but a row without columns stays a bare
    // newline, so a 5 x 0 matrix is five newlines.
    if (!o.shortest && m.cols() > 0) text += ' ';
    for (int j = 1; j <= m.cols(); ++j) {
      if (j > 1) text += o.delimiter;
      const double x = m(i, j);
      if (!o.shortest) {
        char field[gridkit::field_width];
        // The digits come from the library's own formatter, so for the classic form this oracle
        // checks layout rather than digits; WorkedExamples holds literal digits. The field is
        // appended by its length, not as a terminated string.
        gridkit::format_field(x, field);
        text.append(field, sizeof field);
      } else if (std::isnan(x)) {
        // The sign of a NaN is not written, so NAN and -NAN give the same text.
        text += "NaN";
      } else if (std::isinf(x)) {
        text += x > 0 ? "Infinity" : "-Infinity";
      } else {
        text += python_repr(x);
      }
    }
    text += '\n';
  }
  return text + commented(o.footer, o.comments);
}

// About one value in three is drawn from the specials and the rest are random bit patterns. The
// same seed gives the same matrix, so a failure can be repeated.
RealMatrix mixed(int rows, int cols, std::uint64_t seed) {
  const double specials[] = {0.0,      -0.0,      0.1, 1e17, 4.9e-324, -2.2250738585072014e-308,
                             INFINITY, -INFINITY, NAN, -NAN, 1.5,      -2.68,
                             2.0,      1e300};
  std::mt19937_64 gen(seed);
  RealMatrix d(rows, cols);
  for (std::size_t k = 0; k < d.size(); ++k) {
    d.data()[k] = gen() % 3 == 0 ? specials[gen() % std::size(specials)] : from_bits(gen());
  }
  return d;
}

SaveOptions options(std::string delimiter, std::string header, std::string footer,
                    std::string comments, bool shortest) {
  SaveOptions o;
  o.delimiter = std::move(delimiter);
  o.header = std::move(header);
  o.footer = std::move(footer);
  o.comments = std::move(comments);
  o.shortest = shortest;
  return o;
}

class SaveOptionsTest : public ::testing::Test {
 protected:
  gridkit::test::ScratchDir scratch_;
  // Initialised from scratch_, so it must stay declared after it.
  const std::string name_ = scratch_.file("m.dat");
};

TEST_F(SaveOptionsTest, EveryLayoutEveryBlockAndThreadCount) {
  // Besides the defaults, these cover an empty delimiter, one of several characters, a header that
  // ends in a newline, and an empty comment prefix.
  const std::vector<SaveOptions> layouts = {
      SaveOptions{},
      options(",", "", "", "# ", false),
      options(" ; ", "x y\nsecond line", "end", "% ", false),
      options("", "h\n", "", "", false),
      options(",", "a,b", "f1\nf2", "#", true),
      options("\t", "", "", "# ", true),
  };
  // A single row of 3001 values is longer than the three small block sizes below, so it cannot fit
  // one block of those; the last three shapes hold no values.
  const RealMatrix shapes[] = {mixed(203, 7, 1), mixed(1, 3001, 2), RealMatrix(5, 0),
                               RealMatrix(0, 4), RealMatrix()};
  for (const SaveOptions& o : layouts) {
    for (const RealMatrix& d : shapes) {
      // Built once per layout and shape, since neither block size nor thread count may change a
      // byte.
      const std::string want = oracle(d, o);
      for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{500},
                                      gridkit::detail::savetxt_block_fields}) {
        for (const int threads : {1, 2, 4}) {
          SCOPED_TRACE(testing::Message() << "delimiter '" << o.delimiter << "', shortest "
                                          << o.shortest << ", " << d.rows() << " x " << d.cols()
                                          << ", block " << block << ", threads " << threads);
          gridkit::detail::savetxt_blocks(name_, d, block, threads, o);
          ASSERT_EQ(read_file(name_), want);
        }
      }
    }
  }
}

// The defaults' layout is the classic one, byte for byte.
TEST_F(SaveOptionsTest, DefaultsGiveTheClassicBytes) {
  const RealMatrix d = mixed(400, 33, 3);
  gridkit::savetxt(name_, d);
  // Read before the second call, which overwrites the same file.
  const std::string classic = read_file(name_);
  gridkit::savetxt(name_, d, SaveOptions{});
  EXPECT_EQ(read_file(name_), classic);
}

// The expected text is spelled out here, so these cases do not depend on oracle being right.
TEST_F(SaveOptionsTest, WorkedExamples) {
  RealMatrix d(2, 2);
  d(1, 1) = 1.5;
  d(1, 2) = -2.68;
  d(2, 1) = 0.0;
  d(2, 2) = 1e-5;
  gridkit::savetxt(name_, d, options(",", "x,y\nunits", "end", "# ", false));
  EXPECT_EQ(read_file(name_),
            "# x,y\n# units\n"
            "   1.5000000000000000     , -2.6800000000000002     \n"
            "   0.0000000000000000     ,  1.0000000000000001E-005\n"
            "# end\n");

  RealMatrix s(1, 9);
  const double values[] = {0.1, 2.0, -0.0, 1e300, INFINITY, -INFINITY, NAN, 5e-324, -2.68};
  for (int j = 1; j <= 9; ++j) s(1, j) = values[j - 1];
  gridkit::savetxt(name_, s, options(", ", "", "", "# ", true));
  EXPECT_EQ(read_file(name_), "0.1, 2.0, -0.0, 1e+300, Infinity, -Infinity, NaN, 5e-324, -2.68\n");

  // Where the notation changes, and whole values on either side of it.
  const double edges[] = {1e-4, 9.999999999999999e-5,   1e-5,  1e16,    9999999999999998.0,
                          1e15, 33935263963869904896.0, 123.0, -1.5e16, 0.00012345678901234567};
  RealMatrix e(static_cast<int>(std::size(edges)), 1);
  for (int i = 1; i <= e.rows(); ++i) e(i, 1) = edges[i - 1];
  gridkit::savetxt(name_, e, options(",", "", "", "# ", true));
  EXPECT_EQ(read_file(name_),
            "0.0001\n9.999999999999999e-05\n1e-05\n1e+16\n9999999999999998.0\n"
            "1000000000000000.0\n3.3935263963869905e+19\n123.0\n-1.5e+16\n"
            "0.00012345678901234567\n");
}

// Every double in its shortest form reads back to the same bits.
TEST_F(SaveOptionsTest, ShortestReadsBackToTheSameBits) {
  const RealMatrix d = mixed(300, 11, 4);
  gridkit::savetxt(name_, d, options(",", "a header", "", "# ", true));
  gridkit::LoadOptions lo;
  lo.delimiter = ',';
  // Makes loadtxt pass over the "# a header" line written above.
  lo.comments = "#";
  RealMatrix back;
  gridkit::loadtxt(name_, back, lo);
  // The shapes must agree before the loop uses one index for both matrices.
  ASSERT_EQ(back.rows(), d.rows());
  ASSERT_EQ(back.cols(), d.cols());
  for (std::size_t k = 0; k < d.size(); ++k) {
    const double a = d.data()[k];
    const double b = back.data()[k];
    // The text "NaN" keeps neither sign nor payload, so only NaN-ness is compared. Other values
    // are compared by bytes because == would accept 0.0 for -0.0.
    if (std::isnan(a)) {
      EXPECT_TRUE(std::isnan(b)) << k;
    } else {
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << k << ": " << a << " read back as " << b;
    }
  }
}

// Tools that read CSV take the shortest form as floats with the same bits:
// each runs a script (library/shortest_check.*) over a table of whole values,
// values on either side of the change of notation and random bits.
struct Reader {
  // Serves as the script's first argument, which tells readers sharing a script apart, and as the
  // test's name.
  const char* name;
  const char* interpreter;  // empty when not found at configure time
  const char* script;
};
void PrintTo(const Reader& r, std::ostream* os) { *os << r.name; }
class ShortestReaders : public testing::TestWithParam<Reader> {
 protected:
  gridkit::test::ScratchDir scratch_;
};

// Writes the table twice, as CSV and as a list of bit patterns, then lets the reader's script
// compare them; the script's exit status is the verdict.
TEST_P(ShortestReaders, TypeEveryColumnAsFloatsWithTheSameBits) {
  const Reader& reader = GetParam();
  if (std::string(reader.interpreter).empty()) {
    GTEST_SKIP() << reader.name << ": no interpreter (python3 or Rscript) was found";
  }
  RealMatrix d = mixed(200, 9, 5);
  for (int i = 1; i <= d.rows(); ++i) {
    d(i, 1) = i;          // whole numbers, which readers type as integers unless told
    // Rows 1 to 9 are fixed-point, down to -9e15; from row 10, -1e16, they are scientific.
    d(i, 2) = -i * 1e15;  // whole, written fixed-point then scientific
    d(i, 3) = i * 1e-5;   // below and above 1e-4
  }
  const std::string csv = scratch_.file("m.csv");
  gridkit::savetxt(csv, d, options(",", "", "", "# ", true));
  // One line per value, row by row, in the order of the CSV.
  std::ofstream bits(scratch_.file("bits"));
  for (int i = 1; i <= d.rows(); ++i) {
    for (int j = 1; j <= d.cols(); ++j) {
      std::uint64_t b;
      const double x = d(i, j);
      std::memcpy(&b, &x, sizeof b);
      // Sixteen digits and the terminator; zero padding keeps the width fixed, so 1.0 is
      // 3ff0000000000000.
      char hex[17];
      std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(b));
      bits << (std::isnan(x) ? "nan" : hex) << '\n';
    }
  }
  // Flushes the file before the script, a separate process, reads it.
  bits.close();
  const std::string command = std::string(reader.interpreter) + " " + GRIDKIT_TEST_DATA_DIR "/" +
                              reader.script + " " + reader.name + " " + csv + " " +
                              scratch_.file("bits");
  // system returns a wait status, not an exit code, so it has to be unpacked with the macros
  // below.
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << command;
  // The scripts report a missing package with status 77, which skips the test instead of failing
  // it.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << reader.name << " is not installed";
  EXPECT_EQ(WEXITSTATUS(status), 0) << command;
}

#ifndef GRIDKIT_NUMPY_PYTHON
// Lets the suite compile when the build defines no interpreter.
#define GRIDKIT_NUMPY_PYTHON ""
#endif
#ifndef GRIDKIT_RSCRIPT
#define GRIDKIT_RSCRIPT ""
#endif
INSTANTIATE_TEST_SUITE_P(Tools, ShortestReaders,
                         testing::Values(Reader{"repr", GRIDKIT_NUMPY_PYTHON, "shortest_check.py"},
                                         Reader{"numpy", GRIDKIT_NUMPY_PYTHON, "shortest_check.py"},
                                         Reader{"pandas", GRIDKIT_NUMPY_PYTHON,
                                                "shortest_check.py"},
                                         Reader{"fread", GRIDKIT_RSCRIPT, "shortest_check.R"},
                                         Reader{"read.csv", GRIDKIT_RSCRIPT, "shortest_check.R"}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "read.csv" becomes "read_csv"; the script still gets the
                             // name with its dot.
                             if (ch == '.') ch = '_';
                           }
                           return name;
                         });

TEST_F(SaveOptionsTest, FailureAsTheClassicWriter) {
  const std::string missing = scratch_.file("no/such/dir/m.dat");
  // EXPECT_EXIT runs the call in a child process, because the library ends the process on failure,
  // and matches the pattern against the child's standard error.
  EXPECT_EXIT(gridkit::savetxt(missing, RealMatrix(1, 1), options(",", "h", "", "# ", true)),
              ::testing::ExitedWithCode(2), "^savetxt: cannot open '.*m.dat': No such file");
  // The header is the first write: its failure stops as any other.
  if (const std::string why = scratch_.make_full_device("full"); !why.empty()) GTEST_SKIP() << why;
  // With a 0 x 0 matrix and no footer, the header line is all the text there is, so the error can
  // only come from writing it.
  EXPECT_EXIT(
      gridkit::savetxt(scratch_.file("full"), RealMatrix(0, 0), options(",", "h", "", "# ", false)),
      ::testing::ExitedWithCode(2), "^savetxt: cannot write '.*full': No space left on device");
}

}  // namespace
