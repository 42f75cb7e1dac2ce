// The standard assert macro is live for the first group of callers and
// switched off by NDEBUG for the second; gridkit's assert must compile and
// behave the same under both.
#undef NDEBUG
#include <cassert>

#include "gridkit/utils.hpp"

namespace macro_live {
void assert_true() {
  assert(1 + 1 == 2);
  (gridkit::assert)(true);
}
void assert_false() { (gridkit::assert)(false); }
void standard_assert_false() { assert(1 + 1 == 3); }
}  // namespace macro_live

#define NDEBUG
#include <cassert>

namespace macro_off {
void assert_true() { (gridkit::assert)(true); }
void assert_false() { (gridkit::assert)(false); }
}  // namespace macro_off

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace {

struct AssertCall {
  const char* where;
  void (*call)();
};

void PrintTo(const AssertCall& c, std::ostream* os) { *os << c.where; }

class AssertTrue : public testing::TestWithParam<AssertCall> {};

TEST_P(AssertTrue, ReturnsAndPrintsNothing) {
  const auto r = gridkit::test::run_in_child(GetParam().call);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Macro, AssertTrue,
    testing::Values(AssertCall{"macro live",
                               macro_live::assert_true},             // with <cassert>'s assert live
                    AssertCall{"NDEBUG", macro_off::assert_true}));  // with NDEBUG defined

class AssertFalse : public testing::TestWithParam<AssertCall> {};

TEST_P(AssertFalse, Stops) {
  EXPECT_TRUE(
      gridkit::test::stopped_with(gridkit::test::run_in_child(GetParam().call), "Assert failed."));
}

INSTANTIATE_TEST_SUITE_P(
    Macro, AssertFalse,
    testing::Values(AssertCall{"macro live",
                               macro_live::assert_false},  // with <cassert>'s assert live
                    AssertCall{"NDEBUG", macro_off::assert_false}));  // NDEBUG does not disarm it

// Including gridkit leaves the standard macro working.
TEST(StandardAssert, StillAbortsWhereLive) {
  EXPECT_DEATH(macro_live::standard_assert_false(), "1 \\+ 1 == 3");
}

// Holds bindings for a test and releases them when it ends.
class Units : public testing::Test {
 protected:
  void SetUp() override {
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override {
    bindings_.clear();
    std::fclose(file_);
  }
  void bind(int first, int last) {
    for (int n = first; n <= last; ++n) {
      bindings_.push_back(std::make_unique<gridkit::unit_binding>(n, file_));
    }
  }

  std::FILE* file_ = nullptr;
  std::vector<std::unique_ptr<gridkit::unit_binding>> bindings_;
};

struct UnitCase {
  std::vector<int> bound;
  int expected;
};

void PrintTo(const UnitCase& c, std::ostream* os) {
  *os << c.bound.size() << " bound, expect " << c.expected;
}

class NewunitFinds : public Units, public testing::WithParamInterface<UnitCase> {};

TEST_P(NewunitFinds, TheLowestFreeNumber) {
  for (int n : GetParam().bound) bind(n, n);
  int unit = -1;
  EXPECT_EQ(gridkit::newunit(unit), GetParam().expected);
  EXPECT_EQ(unit, GetParam().expected);
  // Finding reserves nothing.
  EXPECT_EQ(gridkit::newunit(), GetParam().expected);
}

std::vector<int> range(int first, int last) {
  std::vector<int> v;
  for (int n = first; n <= last; ++n) v.push_back(n);
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Registry, NewunitFinds,
    testing::Values(UnitCase{{}, 10},                 // nothing bound
                    UnitCase{{10, 11}, 12},           // the first two taken
                    UnitCase{{11}, 10},               // a free number below a bound one
                    UnitCase{{10, 12}, 11},           // the first gap, not past the highest
                    UnitCase{range(10, 998), 999}));  // the last number is offered

TEST_F(Units, BindingIsReleasedWithItsObject) {
  {
    const gridkit::unit_binding b(10, file_);
    EXPECT_TRUE(gridkit::unit_connected(10));
    EXPECT_EQ(gridkit::unit_file(10), file_);
    EXPECT_EQ(gridkit::newunit(), 11);
  }
  EXPECT_FALSE(gridkit::unit_connected(10));
  EXPECT_EQ(gridkit::unit_file(10), nullptr);
  EXPECT_EQ(gridkit::newunit(), 10);
  // Numbers outside the registry are never connected, standard output's included.
  EXPECT_FALSE(gridkit::unit_connected(6));
  EXPECT_FALSE(gridkit::unit_connected(1000));
}

TEST_F(Units, NewunitStopsWhenAllAreBound) {
  const auto r = gridkit::test::run_in_child([&] {
    bind(gridkit::first_unit, gridkit::last_unit);
    gridkit::newunit();
  });
  EXPECT_TRUE(gridkit::test::stopped_with(r, "newunit ERROR: available unit not found."));
}

struct BadBinding {
  int unit;
  bool null_file;
  const char* message;
};

void PrintTo(const BadBinding& c, std::ostream* os) {
  *os << "unit " << c.unit << (c.null_file ? ", no file" : "");
}

class UnitsRefuse : public Units, public testing::WithParamInterface<BadBinding> {};

TEST_P(UnitsRefuse, BadBindings) {
  const BadBinding c = GetParam();
  bind(42, 42);
  const auto r = gridkit::test::run_in_child(
      [&] { const gridkit::unit_binding b(c.unit, c.null_file ? nullptr : file_); });
  EXPECT_TRUE(gridkit::test::stopped_with(r, c.message));
}

constexpr const char* out_of_range = "unit_binding: unit must be in 10 ... 999";

INSTANTIATE_TEST_SUITE_P(
    Registry, UnitsRefuse,
    testing::Values(BadBinding{9, false, out_of_range},     // just below the range
                    BadBinding{6, false, out_of_range},     // standard output's number
                    BadBinding{1000, false, out_of_range},  // just above the range
                    BadBinding{-1, false, out_of_range},    // negative
                    BadBinding{43, true, "unit_binding: file required"},                // no file
                    BadBinding{42, false, "unit_binding: unit 42 is already bound"}));  // taken

}  // namespace
