#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "gridkit/matrix_text/savetxt.hpp"

namespace {

struct FieldCase {
  double value;
  const char* field;  // all 25 characters
};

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
        FieldCase{0.0, "  0.0000000000000000     "},
        FieldCase{-0.0, " -0.0000000000000000     "},
        // the window bounds, as in coord_ft.dat
        FieldCase{1.5, "  1.5000000000000000     "},
        FieldCase{-1.5, " -1.5000000000000000     "},
        FieldCase{-2.68, " -2.6800000000000002     "},
        FieldCase{1.32, "  1.3200000000000001     "},
        // below 1: "0." and 17 digits
        FieldCase{0.5, " 0.50000000000000000     "},
        FieldCase{-0.25, "-0.25000000000000000     "},
        FieldCase{1.0 / 3.0, " 0.33333333333333331     "},
        FieldCase{std::nextafter(1.0, 0.0), " 0.99999999999999989     "},
        // lower boundary of fixed-point: 0.1 is fixed, the double below it is not
        FieldCase{0.1, " 0.10000000000000001     "},
        FieldCase{std::nextafter(0.1, 0.0), "  9.9999999999999992E-002"},
        // upper boundary: 17 digits before the point and the point alone
        FieldCase{1e16, "  10000000000000000.     "},
        FieldCase{std::nextafter(1e17, 0.0), "  99999999999999984.     "},
        FieldCase{1e17, "  1.0000000000000000E+017"},
        FieldCase{-1e17, " -1.0000000000000000E+017"},
        // rounding to 17 significant digits, to nearest
        FieldCase{12345678901234567.0, "  12345678901234568.     "},
        FieldCase{123.456, "  123.45600000000000     "},
        FieldCase{1e-5, "  1.0000000000000001E-005"},
        FieldCase{-1e-5, " -1.0000000000000001E-005"},
        FieldCase{1e100, "  1.0000000000000000E+100"},
        // extremes: three exponent digits, subnormals in scientific form
        FieldCase{std::numeric_limits<double>::max(), "  1.7976931348623157E+308"},
        FieldCase{-std::numeric_limits<double>::max(), " -1.7976931348623157E+308"},
        FieldCase{std::numeric_limits<double>::min(), "  2.2250738585072014E-308"},
        FieldCase{std::numeric_limits<double>::denorm_min(), "  4.9406564584124654E-324"},
        // special values
        FieldCase{inf, "                 Infinity"},
        FieldCase{-inf, "                -Infinity"},
        FieldCase{std::numeric_limits<double>::quiet_NaN(), "                      NaN"}));

TEST(FormatField, LogColoursUseFixedPoint) {
  // ln 2 ... ln 255 all lie in [0.1, 10): fixed-point, 19 characters.
  char out[gridkit::field_width];
  gridkit::format_field(std::log(255.0), out);
  EXPECT_EQ(std::string(out, gridkit::field_width), "  5.5412635451584258     ");
  gridkit::format_field(std::log(2.0), out);
  EXPECT_EQ(std::string(out, gridkit::field_width), " 0.69314718055994529     ");
}

}  // namespace
