#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>

#include "gridkit/utils.hpp"
#include "support/child_process.hpp"
#include "support/sanitizers.hpp"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double denorm_min = std::numeric_limits<double>::denorm_min();

// The 309 integer digits of DBL_MAX, from an exact decimal expansion.
constexpr std::string_view dbl_max_digits =
    "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558632"
    "766878171540458953514382464234321326889464182768467546703537516986049910576551282076245490090"
    "389328944075868508455133942304583236903222948165808559332123348274797826204144723168738177180"
    "919299881250404026184124858368";

// ---- str_int ----------------------------------------------------------------

struct IntCase {
  int i;
  std::string_view text;
};

void PrintTo(const IntCase& c, std::ostream* os) { *os << c.i; }

class StrInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(StrInt, TextAndLength) {
  const IntCase& c = GetParam();
  EXPECT_EQ(gridkit::str_int(c.i), c.text);
  EXPECT_EQ(gridkit::str_int_len(c.i), static_cast<int>(c.text.size()));
}

INSTANTIATE_TEST_SUITE_P(Values, StrInt,
                         ::testing::Values(IntCase{0, "0"},                   // single digit zero
                                           IntCase{-42, "-42"},               // sign counts
                                           IntCase{INT_MIN, "-2147483648"},   // cannot be negated
                                           IntCase{INT_MAX, "2147483647"},    // longest positive
                                           IntCase{9, "9"},                   // digit-count edges
                                           IntCase{10, "10"},                 //
                                           IntCase{-1, "-1"},                 //
                                           IntCase{1000000000, "1000000000"}  // zeros not cut
                                           ));

// ---- str_real_n / str_real / str_real_len ---------------------------------

struct RealCase {
  double r;
  int n;
  std::string_view text;
};

void PrintTo(const RealCase& c, std::ostream* os) {
  char buf[32];
  *os << std::string_view(buf, std::to_chars(buf, buf + sizeof buf, c.r).ptr) << " at " << c.n;
}

class StrRealN : public ::testing::TestWithParam<RealCase> {};

TEST_P(StrRealN, TextAndLengthAgree) {
  const RealCase& c = GetParam();
  EXPECT_EQ(gridkit::str_real_n(c.r, c.n), c.text);
  const std::string fmt = "(f0." + std::to_string(c.n) + ")";
  EXPECT_EQ(gridkit::str_real_len(c.r, fmt), static_cast<int>(c.text.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Rounding, StrRealN,
    ::testing::Values(
        RealCase{2.75, 1, "2.8"},                         // exact binary value above the tie: up
        RealCase{2.0, 0, "2."},                           // zero digits still write the point
        RealCase{2.5, 0, "2."},                           // true tie: to even, down
        RealCase{3.5, 0, "4."},                           // true tie: to even, up
        RealCase{0.5, 0, "0."},                           // true tie to even zero
        RealCase{1.5, 0, "2."},                           // true tie: to even, up
        RealCase{-2.5, 0, "-2."},                         // ties are symmetric in sign
        RealCase{0.125, 2, "0.12"},                       // true tie: to even, down
        RealCase{0.375, 2, "0.38"},                       // true tie: to even, up
        RealCase{-0.125, 2, "-0.12"},                     // negative tie
        RealCase{2.675, 2, "2.67"},                       // looks like a tie, stored below it
        RealCase{0.05, 1, "0.1"},                         // looks like a tie, stored above it
        RealCase{9.5, 0, "10."},                          // tie to even carries into a new digit
        RealCase{9.9999996, 6, "10.000000"},              // rounding up lengthens the integer part
        RealCase{0.1, 20, "0.10000000000000000555"},      // digits of the binary value, not of 0.1
        RealCase{1e22, 0, "10000000000000000000000."}));  // exact large integer

INSTANTIATE_TEST_SUITE_P(
    SignsAndSpecials, StrRealN,
    ::testing::Values(RealCase{0.5, 6, "0.500000"},     // leading zero below 1
                      RealCase{0.0, 6, "0.000000"},     // zero
                      RealCase{-0.0, 6, "-0.000000"},   // negative zero keeps its sign
                      RealCase{-1e-7, 6, "-0.000000"},  // negative rounding to zero keeps its sign
                      RealCase{-123.456, 3, "-123.456"},  // plain negative
                      RealCase{inf, 6, "Infinity"},       // non-finite: names, digit count ignored
                      RealCase{-inf, 0, "-Infinity"},     //
                      RealCase{nan, 3, "NaN"},            //
                      RealCase{-nan, 3, "NaN"}));         // NaN sign is not shown

TEST(StrReal, SixDigits) {
  EXPECT_EQ(gridkit::str_real(2.5), "2.500000");
  EXPECT_EQ(gridkit::str_real(-0.0000005), "-0.000000");  // stored just below the tie
  EXPECT_EQ(gridkit::str_real(1.0 / 3.0), "0.333333");
  EXPECT_EQ(gridkit::str_real(1e-300), "0.000000");
  EXPECT_EQ(gridkit::str_real(-inf), "-Infinity");
  // the 101 integer digits of the binary value
  EXPECT_EQ(gridkit::str_real(-1e100),
            "-10000000000000000159028911097599180468360808563945281389781"
            "327557747838772170381060813469985856815104.000000");
  EXPECT_EQ(gridkit::str_real_len(-1e100, "(f0.6)"), 109);
}

TEST(StrReal, LargestDouble) {
  // Far past any fixed scratch field: DBL_MAX needs 316 characters.
  EXPECT_EQ(gridkit::str_real(DBL_MAX), std::string(dbl_max_digits) + ".000000");
  EXPECT_EQ(gridkit::str_real(-DBL_MAX), "-" + std::string(dbl_max_digits) + ".000000");
  EXPECT_EQ(gridkit::str_real_n(DBL_MAX, 0), std::string(dbl_max_digits) + ".");
  EXPECT_EQ(gridkit::str_real_len(-DBL_MAX, "(f0.6)"), 1 + 309 + 7);
}

TEST(StrReal, SmallestSubnormal) {
  // 2^-1074 = 5^1074 / 10^1074: 1074 digits after the point, the last one a 5.
  const std::string t = gridkit::str_real_n(denorm_min, 1074);
  ASSERT_EQ(t.size(), 1076u);
  EXPECT_EQ(t.substr(0, 325), "0." + std::string(323, '0'));
  EXPECT_EQ(t.substr(325, 20), "49406564584124654417");
  EXPECT_EQ(t.substr(t.size() - 12), "533447265625");
  double back = 0;
  std::from_chars(t.data(), t.data() + t.size(), back);
  EXPECT_EQ(back, denorm_min);

  // One digit fewer cuts exactly a trailing 5: a true tie, to the even 2.
  const std::string tie = gridkit::str_real_n(denorm_min, 1073);
  EXPECT_EQ(tie, t.substr(0, 1075));
  EXPECT_EQ(gridkit::str_real_n(-denorm_min, 6), "-0.000000");
  // Beyond every double's last digit only zeros follow.
  EXPECT_EQ(gridkit::str_real_n(denorm_min, 1100), t + std::string(26, '0'));
  EXPECT_EQ(gridkit::str_real_len(denorm_min, "(f0.1100)"), 1102);
}

TEST(StrRealLen, HugeDigitCountsWithoutAllocating) {
  EXPECT_EQ(gridkit::str_real_len(1.0, "(f0.2147483645)"), INT_MAX);  // the longest text
  EXPECT_EQ(gridkit::str_real_len(nan, "(f0.2147483647)"), 3);        // names need no digits
  EXPECT_EQ(gridkit::str_real_len(2.5, "(f0.006)"), 8);               // leading zeros in d
}

// ---- stops --------------------------------------------------------------

using gridkit::test::run_in_child;
using gridkit::test::stopped_with;

class BadFormat : public ::testing::TestWithParam<std::string_view> {};

TEST_P(BadFormat, StopsNamingStrRealLen) {
  const std::string_view fmt = GetParam();
  EXPECT_TRUE(stopped_with(run_in_child([&] { gridkit::str_real_len(1.0, fmt); }),
                           "str_real_len: format must be (f0.d) with d a digit count, got \"" +
                               std::string(fmt) + "\""));
}

INSTANTIATE_TEST_SUITE_P(Formats, BadFormat,
                         ::testing::Values("",                // empty
                                           "(f0.)",           // no digit count
                                           "(f0.6",           // no closing parenthesis
                                           "f0.6)",           // no opening parenthesis
                                           "(F0.6)",          // only the lower-case letter
                                           "(f1.6)",          // width must be 0
                                           "(e0.6)",          // only fixed-point
                                           "(f0.-1)",         // negative count
                                           "(f0.+6)",         // sign on the count
                                           "(f0. 6)",         // blank inside
                                           "(f0.6) ",         // trailing blank
                                           "(f0.6x)",         // junk after the count
                                           "(f0.2147483648)"  // count beyond int
                                           ));

TEST(StrRealStops, TextLongerThanInt) {
  const char* too_long = "str_real_len: text longer than 2147483647 characters";
  EXPECT_TRUE(
      stopped_with(run_in_child([] { gridkit::str_real_len(1.0, "(f0.2147483646)"); }), too_long));
  // the sign tips it over
  EXPECT_TRUE(
      stopped_with(run_in_child([] { gridkit::str_real_len(-1.0, "(f0.2147483645)"); }), too_long));
  EXPECT_TRUE(stopped_with(run_in_child([] { gridkit::str_real_n(1.0, INT_MAX); }), too_long));
}

TEST(StrRealStops, NegativeDigitCount) {
  EXPECT_TRUE(stopped_with(run_in_child([] { gridkit::str_real_n(1.0, -1); }),
                           "str_real_n: n >= 0 required"));
  EXPECT_TRUE(stopped_with(run_in_child([] { gridkit::str_real_n(1.0, INT_MIN); }),
                           "str_real_n: n >= 0 required"));
}

TEST(StrRealStops, MemoryForTheTextCannotBeHad) {
#ifdef GRIDKIT_ASAN
  GTEST_SKIP() << "the address sanitizer reserves address space and handles failed allocations";
#endif
  EXPECT_EXIT(
      {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = rlim_t{1} << 30;
        setrlimit(RLIMIT_AS, &limit);
        gridkit::str_real_n(1.0, 1500000000);
      },
      ::testing::ExitedWithCode(2),
      "^str_real_n: cannot obtain memory for a text of 1500000002 characters\n$");
}

}  // namespace
