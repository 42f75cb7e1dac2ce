// Conversion of one value token, bit for bit against an independent oracle:
// the C library's strtod (correctly rounded in glibc, for any length) on a
// copy with D exponents written as E, and, for the long cases, the value
// reasoned out in the table.
#include "matrix_text/internal/real_token.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Each token reaches a double by two routes, parse_real over the whole range and RealTokenScanner
// over consecutive pieces, and results are compared as bit patterns. Random and short table tokens
// are judged by strtod alone; the long ones also carry a reasoned value, so a wrong oracle fails
// separately from a wrong conversion. Tokens that are no value, words such as inf and nan, and the
// end pointer of parse_plain_decimal are checked against literals in the tests themselves.
constexpr double inf = std::numeric_limits<double>::infinity();

// Comparing with == would let -0.0 pass for 0.0 and would fail a NaN against itself; the bit
// pattern tells both apart.
std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Takes its argument by value because the D exponents are overwritten in place. No end pointer is
// checked, so the text must be a whole number: strtod would silently convert just a valid prefix.
double oracle(std::string text) {
  for (char& ch : text) {
    if (ch == 'd' || ch == 'D') ch = 'e';
  }
  return std::strtod(text.c_str(), nullptr);
}

double parsed(const std::string& text) {
  // 42.0 is a marker: no token passed here converts to it, so an output left unwritten fails the
  // later comparison.
  double x = 42.0;
  EXPECT_TRUE(gridkit::detail::parse_real(text.data(), text.data() + text.size(), x))
      << text.substr(0, 80);
  return x;
}

// The scanner fed in pieces of `piece` bytes gives what parse_real gives.
double scanned(const std::string& text, std::size_t piece) {
  // One scanner sees the whole token, so what it has learned must survive from one feed to the
  // next; finish comes once, after the last piece. A piece of 0 would loop forever.
  gridkit::detail::RealTokenScanner scanner;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    // The last piece may be shorter: 10 bytes in pieces of 3 are fed as 3, 3, 3 and 1.
    const std::size_t n = std::min(piece, text.size() - at);
    scanner.feed(text.data() + at, text.data() + at + n);
  }
  double x = 42.0;
  EXPECT_TRUE(scanner.finish(x)) << text.substr(0, 80);
  return x;
}

TEST(RealToken, RandomBitPatternsInCommonForms) {
  // The fixed seed gives the same tokens in each run, so a failure can be repeated.
  std::mt19937_64 gen(20240611);
  // "%.3e" and "%.15g" drop digits, so the text need not convert back to x. The result is
  // therefore compared with the oracle on the same text, never with x.
  const char* const forms[] = {"%.17g", "%.16E", "%.3e", "%.15g", "%+.17e"};
  char buf[64];
  for (int k = 0; k < 200000; ++k) {
    const std::uint64_t b = gen();
    double x;
    std::memcpy(&x, &b, sizeof x);
    // Patterns with all exponent bits set are infinities and NaNs, which print as words and not as
    // decimals.
    if (!std::isfinite(x)) continue;
    std::snprintf(buf, sizeof buf, forms[k % 5], x);
    const double got = parsed(buf);
    ASSERT_EQ(bits_of(got), bits_of(oracle(buf))) << buf;
    // A multiple of 50 is also a multiple of 5, so the pieces are checked on the "%.17g" form.
    if (k % 50 == 0) {
      ASSERT_EQ(bits_of(scanned(buf, 3)), bits_of(got)) << buf;
    }
  }
}

class RealTokenEdge : public ::testing::TestWithParam<const char*> {};

TEST_P(RealTokenEdge, MatchesOracle) {
  const std::string text = GetParam();
  EXPECT_EQ(bits_of(parsed(text)), bits_of(oracle(text))) << text;
  // Pieces of one byte put a boundary at every place in the token: after the sign, around the
  // point and inside the exponent.
  EXPECT_EQ(bits_of(scanned(text, 1)), bits_of(oracle(text))) << text;
}

// The rounding limit at the top is DBL_MAX plus half a unit in the last place, about
// 1.79769313486231581e308: the entry ending in 8e308 lies just below it and the one ending in
// 9e308 above.
INSTANTIATE_TEST_SUITE_P(
    Table, RealTokenEdge,
    ::testing::Values("9007199254740993",          // 2^53 + 1: halfway, ties to even (down)
                      "9007199254740995",          // 2^53 + 3: halfway, ties to even (up)
                      "90071992547409925e-1",      // 2^53 + 0.5 written with a negative exponent
                      "900719925474099250000",     // a halfway point times 10^4 (21 digits)
                      "9007199254740993.0000001",  // just above halfway
                      "1.7976931348623157e308",    // DBL_MAX
                      "1.7976931348623158e308",    // rounds to DBL_MAX
                      "1.7976931348623159e308",    // rounds to infinity
                      "2.2250738585072014e-308",   // DBL_MIN
                      "2.2250738585072011e-308",   // just below DBL_MIN: subnormal
                      "4.9406564584124654e-324",   // the least subnormal
                      "2.4703282292062327e-324",   // just below half of it: zero
                      "2.4703282292062328e-324",   // just above half of it: the least subnormal
                      "1e-320", "1e22", "1e23", "-0", "+0.0", "-.5", "5.", "1D3", "-1.5d-3",
                      "+2E+2", "0.000000000000000000000000000001234567890123456789",
                      "123456789012345678901234567890e-400", "1e309", "-1e-400", "0e999999999",
                      "1.e0", ".5d0"));

// Appends the decimal digits of 5^n: 2^-n = 5^n / 10^n.
std::string five_to_the(int n) {
  std::vector<int> digits = {1};  // least significant first
  for (int k = 0; k < n; ++k) {
    int carry = 0;
    // The carry is at most 4, since (9 * 5 + 4) / 10 = 4. From 25, stored as 5, 2: 5 * 5 = 25
    // leaves 5 and carries 2, then 2 * 5 + 2 = 12 leaves 2 and carries 1, which is appended to
    // give 125.
    for (int& d : digits) {
      const int v = d * 5 + carry;
      d = v % 10;
      carry = v / 10;
    }
    for (; carry != 0; carry /= 10) digits.push_back(carry % 10);
  }
  std::string out;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out += static_cast<char>('0' + *it);
  return out;
}

// 2^-1075, half the least subnormal, exactly: 0.000...(752 digits of 5^1075).
std::string half_least_subnormal() {
  const std::string digits = five_to_the(1075);
  // 5^1075 / 10^1075 needs exactly 1075 decimals, so 1075 - 752 = 323 zeros stand before the
  // digits.
  return "0." + std::string(1075 - digits.size(), '0') + digits;
}

struct LongCase {
  const char* why;  // and why the value is what it is
  std::string text;
  double value;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LongCase. It prints the reason and not the text, which can exceed 100000 characters.
void PrintTo(const LongCase& c, std::ostream* os) { *os << c.why; }

class RealTokenLong : public ::testing::TestWithParam<LongCase> {};

TEST_P(RealTokenLong, ConvertsCorrectly) {
  const LongCase& c = GetParam();
  EXPECT_EQ(bits_of(parsed(c.text)), bits_of(c.value));
  EXPECT_EQ(bits_of(oracle(c.text)), bits_of(c.value)) << "the oracle disagrees with the table";
  for (const std::size_t piece : {1, 7, 256, 4096}) {
    EXPECT_EQ(bits_of(scanned(c.text, piece)), bits_of(c.value)) << "pieces of " << piece;
  }
}

// The zero counts and exponents must change together: 123455 zeros after the point put the 1 at
// 10^-123456. In the 917-digit case, 16 + 900 digits precede the last 1. The exponent
// 18446744073709551621 is 2^64 + 5, so a 64-bit counter that wrapped would see 5 and give zero
// instead of infinity.
INSTANTIATE_TEST_SUITE_P(
    Table, RealTokenLong,
    ::testing::Values(
        LongCase{"10^-123456 * 10^1234567 = 10^1111111: infinity",
                 "0." + std::string(123455, '0') + "1e1234567", inf},
        LongCase{"10^-123456 * 10^123456 = 1", "0." + std::string(123455, '0') + "1e123456", 1.0},
        LongCase{"10^-123456 * 10^123457 = 10", "0." + std::string(123455, '0') + "1e123457", 10.0},
        LongCase{"-10^-401 * 10^-10: negative zero", "-0." + std::string(400, '0') + "1e-10", -0.0},
        LongCase{"10^100000 * 10^-100000 = 1", "1" + std::string(100000, '0') + "e-100000", 1.0},
        LongCase{"leading zeros before the point do not count", std::string(100000, '0') + "1.5",
                 1.5},
        LongCase{"1 + 10^-100001 rounds to 1", "1." + std::string(100000, '0') + "1", 1.0},
        LongCase{"2^53 + 1 exactly: halfway, ties to even (down)",
                 "9007199254740993." + std::string(2000, '0'), 9007199254740992.0},
        LongCase{"2^53 + 1 + 10^-2001: above halfway (up)",
                 "9007199254740993." + std::string(2000, '0') + "1", 9007199254740994.0},
        LongCase{"2^53 + 1 + 10^-901: the deciding digit is the 917th",
                 "9007199254740993" + std::string(900, '0') + "1e-901", 9007199254740994.0},
        LongCase{"exactly half the least subnormal: ties to even, zero", half_least_subnormal(),
                 0.0},
        LongCase{"a hair above half the least subnormal: the least subnormal",
                 half_least_subnormal() + std::string(100, '0') + "1", DBL_TRUE_MIN},
        LongCase{"2000 nines: beyond the largest double", std::string(2000, '9'), inf},
        LongCase{"exponent with 100000 leading zeros", "1e" + std::string(100000, '0') + "5", 1e5},
        LongCase{"negative exponent with leading zeros", "1e-" + std::string(50, '0') + "300",
                 1e-300},
        LongCase{"D exponent with leading zeros", "1d" + std::string(60, '0') + "3", 1000.0},
        LongCase{"D exponent of 20 digits: infinity", "1D99999999999999999999", inf},
        LongCase{"negative D exponent of 20 digits: zero", "1d-99999999999999999999", 0.0},
        LongCase{"30-digit exponent, negative value", "-1e999999999999999999999999999999", -inf},
        LongCase{"zero with a huge exponent stays zero", "0e99999999999999999999", 0.0},
        LongCase{"negative zero with a huge negative exponent", "-0.000e-99999999999999999", -0.0},
        LongCase{"an exponent beyond 2^64 after a zero run: infinity",
                 "0." + std::string(50000, '0') + "1e18446744073709551621", inf},
        LongCase{"900-digit mantissa: 1.222...", "1" + std::string(900, '2') + "e-900",
                 1.2222222222222223}));

TEST(RealToken, RejectsWhatIsNoValue) {
  // The oracle cannot judge these: strtod accepts "0x1p3" and stops quietly after the 1 of "1e5d3"
  // style leftovers.
  for (const std::string text :
       {"",      ".",     "+",     "-",   "+-1",    "--1",   "1e",      "1e+",
        "1.5d",  "1e5d3", "0x1p3", "1_0", "nan(1)", "-inf5", "infinit", "infinityy",
        "1.2.3", "e5",    ".e5",   "1 2", "1,",     "\r1"}) {
    double x = 42.0;
    EXPECT_FALSE(gridkit::detail::parse_real(text.data(), text.data() + text.size(), x)) << text;
    // A refusal must leave the caller's value as it was.
    EXPECT_EQ(x, 42.0) << text;
  }
  // Words: any letter case, optionally signed; NaN keeps the sign.
  for (const char* text : {"inf", "-INF", "+Infinity", "nan", "-NaN", "NAN"}) {
    double x = 0;
    ASSERT_TRUE(gridkit::detail::parse_real(text, text + std::strlen(text), x)) << text;
    // signbit is needed because no comparison shows the sign of a NaN.
    EXPECT_EQ(std::signbit(x), text[0] == '-') << text;
    // The letter a occurs in the nan words and in none of the inf words, so it tells which result
    // is due.
    EXPECT_EQ(std::isnan(x), std::strchr(text, 'a') != nullptr || std::strchr(text, 'A') != nullptr)
        << text;
  }
}

// The plain-decimal reader says where a number ends, and leaves the rest.
TEST(RealToken, PlainDecimalEnd) {
  const std::string text = "-1.5e3x 2";
  double x = 0;
  const char* end = gridkit::detail::parse_plain_decimal(text.data(), text.data() + text.size(), x);
  // The six bytes of "-1.5e3" are consumed, and the pointer stands on the x.
  ASSERT_EQ(end, text.data() + 6);
  EXPECT_EQ(x, -1500.0);
  for (const std::string other : {"+-1", "inf", "1e400", "-1e-400", "1d3", "x"}) {
    double y = 42.0;
    const char* e =
        gridkit::detail::parse_plain_decimal(other.data(), other.data() + other.size(), y);
    // Null and a pointer short of the end both count as not taken whole. parse_real does accept
    // some of these, such as "inf" and "1d3", so a caller must not read this outcome as a bad
    // value.
    EXPECT_TRUE(e == nullptr || e != other.data() + other.size()) << other;
  }
}

}  // namespace
