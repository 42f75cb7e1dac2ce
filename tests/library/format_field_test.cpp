#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "gridkit/matrix_text/savetxt.hpp"
#include "support/neighbours.hpp"

namespace {

struct FieldCase {
  double value;
  const char* field;  // all 25 characters
};
void PrintTo(const FieldCase& c, std::ostream* os) { *os << '"' << c.field << '"'; }

class FormatField : public testing::TestWithParam<FieldCase> {};

TEST_P(FormatField, WritesTheExactField) {
  char out[gridkit::field_width + 1];
  out[gridkit::field_width] = '#';  // must stay untouched
  gridkit::format_field(GetParam().value, out);
  EXPECT_EQ(std::string(out, gridkit::field_width), GetParam().field);
  EXPECT_EQ(out[gridkit::field_width], '#');
}

constexpr double inf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, FormatField,
    testing::Values(
        // zero: fixed zero text, sign kept for negative zero
        FieldCase{0.0, "  0.0000000000000000     "}, FieldCase{-0.0, " -0.0000000000000000     "},
        // the window bounds, as in coord_ft.dat
        FieldCase{1.5, "  1.5000000000000000     "}, FieldCase{-1.5, " -1.5000000000000000     "},
        FieldCase{-2.68, " -2.6800000000000002     "}, FieldCase{1.32, "  1.3200000000000001     "},
        // below 1: "0." and 17 digits
        FieldCase{0.5, " 0.50000000000000000     "}, FieldCase{-0.25, "-0.25000000000000000     "},
        FieldCase{1.0 / 3.0, " 0.33333333333333331     "},
        FieldCase{std::nextafter(1.0, 0.0), " 0.99999999999999989     "},
        // lower boundary of fixed-point: 0.1 is fixed, the double below it is not
        FieldCase{0.1, " 0.10000000000000001     "},
        FieldCase{std::nextafter(0.1, 0.0), "  9.9999999999999992E-002"},
        // upper boundary: 17 digits before the point and the point alone
        FieldCase{1e16, "  10000000000000000.     "},
        FieldCase{std::nextafter(1e17, 0.0), "  99999999999999984.     "},
        FieldCase{1e17, "  1.0000000000000000E+017"}, FieldCase{-1e17, " -1.0000000000000000E+017"},
        // rounding to 17 significant digits, to nearest
        FieldCase{12345678901234567.0, "  12345678901234568.     "},
        FieldCase{123.456, "  123.45600000000000     "},
        FieldCase{1e-5, "  1.0000000000000001E-005"}, FieldCase{-1e-5, " -1.0000000000000001E-005"},
        FieldCase{1e100, "  1.0000000000000000E+100"},
        // extremes: three exponent digits, subnormals in scientific form
        FieldCase{std::numeric_limits<double>::max(), "  1.7976931348623157E+308"},
        FieldCase{-std::numeric_limits<double>::max(), " -1.7976931348623157E+308"},
        FieldCase{std::numeric_limits<double>::min(), "  2.2250738585072014E-308"},
        FieldCase{std::numeric_limits<double>::denorm_min(), "  4.9406564584124654E-324"},
        // special values
        FieldCase{inf, "                 Infinity"}, FieldCase{-inf, "                -Infinity"},
        FieldCase{std::numeric_limits<double>::quiet_NaN(), "                      NaN"}));

TEST(FormatField, LogColoursUseFixedPoint) {
  // ln 2 ... ln 255 all lie in [0.1, 10): fixed-point, 19 characters.
  char out[gridkit::field_width];
  gridkit::format_field(std::log(255.0), out);
  EXPECT_EQ(std::string(out, gridkit::field_width), "  5.5412635451584258     ");
  gridkit::format_field(std::log(2.0), out);
  EXPECT_EQ(std::string(out, gridkit::field_width), " 0.69314718055994529     ");
}

// The field built the plain way from the C library's printf, which rounds
// correctly and shares no code with format_field.
std::string oracle_field(double x) {
  std::string text;
  std::size_t width = gridkit::field_width;  // right edge of the text
  if (std::isnan(x)) {
    text = "NaN";
  } else if (std::isinf(x)) {
    text = x > 0 ? "Infinity" : "-Infinity";
  } else {
    char sci[40];
    std::snprintf(sci, sizeof sci, "%.16e", x);
    const bool negative = sci[0] == '-';
    const char* m = sci + (negative ? 1 : 0);
    std::string digits = std::string(1, m[0]) + std::string(m + 2, 16);
    const char* e = std::strchr(m, 'e');
    int exp10 = std::atoi(e + 1);
    if (x == 0) exp10 = 0;
    if (exp10 >= -1 && exp10 < 17) {
      width = 20;
      text = exp10 == -1 ? "0." + digits
                         : digits.substr(0, exp10 + 1) + "." + digits.substr(exp10 + 1);
    } else {
      char exp_text[16];
      std::snprintf(exp_text, sizeof exp_text, "E%c%03d", exp10 < 0 ? '-' : '+', std::abs(exp10));
      text = digits.substr(0, 1) + "." + digits.substr(1) + exp_text;
    }
    if (negative) text = "-" + text;
  }
  std::string field(gridkit::field_width, ' ');
  field.replace(width - text.size(), text.size(), text);
  return field;
}

double from_bits(std::uint64_t bits) {
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

void expect_oracle(double x) {
  char out[gridkit::field_width + 1];
  out[gridkit::field_width] = '#';
  gridkit::format_field(x, out);
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  ASSERT_EQ(std::string(out, gridkit::field_width), oracle_field(x)) << std::hex << bits;
  ASSERT_EQ(out[gridkit::field_width], '#');
}

// Random bit patterns reach every exponent and mantissa, NaN payloads and
// subnormals; both signs of each.
TEST(FormatField, RandomBitsMatchThePrintfOracle) {
  std::mt19937_64 gen(20240601);
  for (int k = 0; k < 200000; ++k) {
    const std::uint64_t bits = gen();
    expect_oracle(from_bits(bits));
    expect_oracle(from_bits(bits ^ (std::uint64_t{1} << 63)));
  }
}

// Where the layout or the exponent's width changes: every power of ten and
// its neighbours, the case boundaries 0.1 and 1e17 after rounding, the ends
// of the range, and values whose 17th digit rounds up into a new decade.
TEST(FormatField, BoundariesMatchThePrintfOracle) {
  std::vector<double> values = {0.0,
                                -0.0,
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(),
                                std::nextafter(std::numeric_limits<double>::min(), 0.0),
                                std::numeric_limits<double>::max(),
                                0.099999999999999999,
                                0.0999999999999999999,
                                99999999999999999.0,
                                9.99999999999999999e16,
                                9.9999999999999999e-100,
                                9.9999999999999999e99};
  for (int p = -325; p <= 309; ++p) gridkit::test::append_neighbours(values, std::pow(10.0, p), 4);
  for (double x : values) {
    expect_oracle(x);
    expect_oracle(-x);
  }
}

}  // namespace
