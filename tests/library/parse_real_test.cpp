// The matrix text reader's own decimal conversion against std::from_chars,
// bit for bit: random doubles in the forms writers use, and the inputs where
// a fast conversion goes wrong first (halfway points, range edges, long
// mantissas).
#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "matrix_text/internal/parser.hpp"

namespace {

std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// What parse_real must give for a decimal without a D exponent: from_chars,
// and beyond the double range the signed zero or infinity it rounds to
// (which strtod gives, in the C locale of a test program).
double expected(const std::string& text) {
  double x = 0;
  const char* first = text.c_str();
  const bool negative = *first == '-';
  if (*first == '-' || *first == '+') ++first;
  const auto res = std::from_chars(first, text.c_str() + text.size(), x);
  EXPECT_EQ(res.ptr, text.c_str() + text.size()) << text;
  if (res.ec == std::errc::result_out_of_range) {
    x = std::strtod(first, nullptr);
    EXPECT_TRUE(x == 0 || std::isinf(x)) << text;
  } else {
    EXPECT_EQ(res.ec, std::errc()) << text;
  }
  return negative ? -x : x;
}

void expect_same(const std::string& text) {
  double x = 42.0;
  ASSERT_TRUE(gridkit::detail::parse_real(text.data(), text.data() + text.size(), x)) << text;
  EXPECT_EQ(bits_of(x), bits_of(expected(text))) << text;
}

TEST(ParseRealExact, RandomBitPatternsInCommonForms) {
  std::mt19937_64 gen(20240611);
  const char* const forms[] = {"%.17g", "%.16e", "%.3e", "%.15g"};
  char buf[64];
  for (int k = 0; k < 200000; ++k) {
    std::uint64_t b = gen();
    double x;
    std::memcpy(&x, &b, sizeof x);
    if (!std::isfinite(x)) continue;
    std::snprintf(buf, sizeof buf, forms[k % 4], x);
    expect_same(buf);
    if (HasFailure()) return;
  }
}

// The fast conversion must settle the usual values itself (else the reader
// is exact but not fast), and never differ from from_chars when it does.
TEST(ParseRealExact, FastConversionTakesOrdinaryValues) {
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> uniform(-1e6, 1e6);
  char buf[64];
  int settled = 0;
  for (int k = 0; k < 20000; ++k) {
    std::snprintf(buf, sizeof buf, "%.17e", uniform(gen));
    const char* digits = buf[0] == '-' ? buf + 1 : buf;
    std::uint64_t w = 0;
    std::int64_t q = 0;
    const char* p = digits;
    for (; *p != 'e'; ++p) {
      if (*p == '.') continue;
      w = w * 10 + static_cast<std::uint64_t>(*p - '0');
      --q;
    }
    q += 1 + std::atoi(p + 1);  // one digit stands before the point
    double x;
    if (gridkit::detail::decimal_to_double(w, q, buf[0] == '-', x)) {
      ++settled;
      ASSERT_EQ(bits_of(x), bits_of(expected(buf))) << buf;
    }
  }
  EXPECT_GT(settled, 19900);
}

class ParseRealEdge : public ::testing::TestWithParam<const char*> {};

TEST_P(ParseRealEdge, MatchesFromChars) { expect_same(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Table, ParseRealEdge,
    ::testing::Values(
        "9007199254740993",          // 2^53 + 1: halfway, ties to even (down)
        "9007199254740995",          // 2^53 + 3: halfway, ties to even (up)
        "9007199254740992",          // 2^53: the last exact-path integer
        "9007199254740994",          // 2^53 + 2: exact, above the exact path
        "90071992547409925e-1",      // 2^53 + 0.5 written with a negative exponent
        "900719925474099250000",     // a halfway point times 10^4 (21 digits)
        "9007199254740993.0000001",  // just above halfway (more than 19 digits)
        "1.7976931348623157e308",    // DBL_MAX
        "1.7976931348623158e308",    // rounds to DBL_MAX
        "2.2250738585072014e-308",   // DBL_MIN
        "2.2250738585072011e-308",   // just below DBL_MIN: subnormal
        "4.9406564584124654e-324",   // the least subnormal
        "1e-320", "1e22", "1e23",    // subnormal; last exact power of ten; first inexact
        "8.589973e9",                // ordinary exact path
        "1234567890123456789",       // 19 digits: the longest fast mantissa
        "12345678901234567890",      // 20 digits: full conversion
        "0.000000000000000000000000000001234567890123456789",  // leading zeros do not count
        "123456789012345678901234567890e-400",                 // long and tiny
        "-0", "0e999999999",      // zeros keep their sign whatever the exponent
        "7.2057594037927933e16",  // 2^56 + 8: halfway at 2^56
        "4.35679716812747e-308", "2.47032822920623272e-324",  // near the subnormal edge
        "1e-342", "1e308", "9.999999999999999e307", "+1.5", "1e309",
        "-1e-400"));  // beyond the range: infinity, negative zero

}  // namespace
