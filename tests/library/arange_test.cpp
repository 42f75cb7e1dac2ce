#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "gridkit/utils.hpp"
#include "support/child_process.hpp"
#include "support/sanitizers.hpp"

namespace {

using gridkit::RealVector;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct RangeCase {
  double a, b, dx;
  std::vector<double> values;
};

void PrintTo(const RangeCase& c, std::ostream* os) {
  *os << "(" << c.a << ", " << c.b << ", " << c.dx << ")";
}

class ArangeValues : public testing::TestWithParam<RangeCase> {};

TEST_P(ArangeValues, CreateTheSteppedValues) {
  const RangeCase c = GetParam();
  RealVector u;
  gridkit::arange(c.a, c.b, c.dx, u);
  ASSERT_TRUE(u.is_set());
  ASSERT_EQ(u.size(), static_cast<int>(c.values.size()));
  for (int k = 1; k <= u.size(); ++k) EXPECT_EQ(u(k), c.values[k - 1]) << "k = " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, ArangeValues,
    testing::Values(
        RangeCase{0, 1, 0.25, {0, 0.25, 0.5, 0.75}},  // whole number of steps: end excluded
        RangeCase{0, 1, 0.3, {0, 0.3, 0.6}},          // 3.33... steps truncate to 3
        RangeCase{0, 0.3, 0.1, {0, 0.1}},             // 2.9999999999999996 steps: one fewer than 3
        // a + dx * (k - 1), not running sums (those give 0.7 and 0.7999999999999999).
        RangeCase{0.1,
                  1,
                  0.1,
                  {0.1, 0.2, 0.30000000000000004, 0.4, 0.5, 0.6, 0.7000000000000001, 0.8, 0.9}},
        RangeCase{1, 0, -0.5, {1, 0.5}},       // negative step counts down
        RangeCase{1, 1, 0.5, {}},              // empty span: set, no elements
        RangeCase{1, 0, 0.5, {}},              // end below start with a positive step
        RangeCase{0, 1, -0.5, {}},             // end above start with a negative step
        RangeCase{0, 1, inf, {}},              // infinite step: a finite count of 0, no stop
        RangeCase{0, -2147483648.5, 1, {}}));  // count INT_MIN still fits: nothing to create

struct StopCase {
  double a, b, dx;
  const char* message;
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << "(" << c.a << ", " << c.b << ", " << c.dx << ")";
}

class ArangeStops : public testing::TestWithParam<StopCase> {};

TEST_P(ArangeStops, StopWhenTheCountIsNoInteger) {
  const StopCase c = GetParam();
  RealVector u;
  EXPECT_TRUE(gridkit::test::stopped_with(
      gridkit::test::run_in_child([&] { gridkit::arange(c.a, c.b, c.dx, u); }), c.message));
}

constexpr const char* not_finite = "arange: (b - a) / dx is not finite";
constexpr const char* too_big = "arange: (b - a) / dx does not fit in a 32-bit integer";

INSTANTIATE_TEST_SUITE_P(
    Counts, ArangeStops,
    testing::Values(StopCase{0, 1, 0, not_finite},             // zero step
                    StopCase{1, 1, 0, not_finite},             // 0 / 0
                    StopCase{nan, 1, 1, not_finite},           // NaN bound
                    StopCase{0, inf, 1, not_finite},           // infinite bound
                    StopCase{0, 1e10, 1, too_big},             // huge span
                    StopCase{0, 1, 1e-300, too_big},           // tiny step
                    StopCase{0, 2147483648.0, 1, too_big},     // first count past INT_MAX
                    StopCase{0, -2147483649.0, 1, too_big}));  // first count past INT_MIN

class ArangeSetOutput : public testing::TestWithParam<int> {};

// A set u is never replaced, whether or not it holds elements.
TEST_P(ArangeSetOutput, EndsWithTheAllocationDiagnostic) {
  RealVector u(GetParam());
  EXPECT_EXIT(gridkit::arange(0, 1, 0.25, u), testing::ExitedWithCode(2),
              testing::Eq(std::string("At line 276 of file utils\n"
                                      "Attempting to allocate already allocated variable 'u'\n")));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ArangeSetOutput,
                         testing::Values(3,    // set with elements
                                         0));  // set but empty: still set

// Caps the address space a little above what the process already maps, so that a
// large request fails at once; used inside death-test children only.
void limit_address_space() {
  unsigned long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) std::_Exit(3);
  std::fclose(statm);
  const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64ul << 20);
  const rlimit r{limit, limit};
  if (setrlimit(RLIMIT_AS, &r) != 0) std::_Exit(3);
}

struct MemoryCase {
  double b;
  const char* bytes;
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.bytes << " bytes"; }

class ArangeNoMemory : public testing::TestWithParam<MemoryCase> {};

TEST_P(ArangeNoMemory, EndsWithTheByteCountAndTheReason) {
#ifdef GRIDKIT_ASAN
  GTEST_SKIP() << "AddressSanitizer's operator new aborts on a failed allocation instead of "
                  "throwing std::bad_alloc, so this path cannot be reached under it";
#endif
  const MemoryCase c = GetParam();
  RealVector u;
  EXPECT_EXIT(
      {
        limit_address_space();
        gridkit::arange(0, c.b, 1, u);
      },
      testing::ExitedWithCode(2),
      testing::Eq(std::string("In file 'utils', around line 277\nOperating system error: ") +
                  std::strerror(ENOMEM) + "\nError allocating " + c.bytes + " bytes\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ArangeNoMemory,
    testing::Values(MemoryCase{268435456, "2147483648"},      // 2 GiB, past the 64 MiB headroom
                    MemoryCase{2147483647, "17179869176"}));  // largest count: bytes need 64 bits

}  // namespace
