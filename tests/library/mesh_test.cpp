#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "gridkit/mesh.hpp"
#include "support/child_process.hpp"

namespace {

using gridkit::RealMatrix;
using gridkit::RealVector;

TEST(Linspace, RealAxisOfTheWindowEndsOneUlpBelowStop) {
  const RealVector x = gridkit::linspace(-2.68, 1.32, 1000);
  ASSERT_EQ(x.size(), 1000);
  EXPECT_EQ(x(1), -2.68);
  EXPECT_EQ(x(2), -2.68 + 1.0 * (4.0 / 999));
  // The last point comes from the step, not from stop.
  EXPECT_EQ(x(1000), std::nextafter(1.32, 0.0));
}

TEST(Linspace, ImaginaryAxisOfTheWindowEndsAtStop) {
  const RealVector y = gridkit::linspace(-1.5, 1.5, 1000);
  EXPECT_EQ(y(1), -1.5);
  EXPECT_EQ(y(500), -1.5 + 499.0 * (3.0 / 999));
  EXPECT_EQ(y(1000), 1.5);
}

TEST(Linspace, SmallCounts) {
  const RealVector one = gridkit::linspace(3.0, 7.0, 1);
  ASSERT_EQ(one.size(), 1);
  EXPECT_EQ(one(1), 3.0);  // a single point is start, not NaN
  const RealVector same = gridkit::linspace(2.0, 2.0, 1);
  EXPECT_EQ(same(1), 2.0);
  const RealVector none = gridkit::linspace(0.0, 1.0, 0);
  EXPECT_TRUE(none.is_set());
  EXPECT_EQ(none.size(), 0);
}

TEST(Meshexp, UniformSinglePointIsRmin) {
  const RealVector r = gridkit::meshexp(-1.0, 1.0, 1.0, 0);
  ASSERT_EQ(r.size(), 1);
  EXPECT_EQ(r(1), -1.0);
}

TEST(Meshexp, RatioNotOneWithOneIntervalGivesTheEnds) {
  for (const double a : {0.5, 2.0, 1e6}) {
    const RealVector r = gridkit::meshexp(0.3, 0.7, a, 1);
    ASSERT_EQ(r.size(), 2);
    EXPECT_EQ(r(1), 0.3);
    EXPECT_EQ(r(2), 0.7);
  }
}

TEST(Meshexp, GeometricSpacingHasTheRequestedRatio) {
  const RealVector r = gridkit::meshexp(0.0, 10.0, 1e4, 4);
  ASSERT_EQ(r.size(), 5);
  EXPECT_EQ(r(1), 0.0);
  EXPECT_NEAR(r(5), 10.0, 1e-14);
  EXPECT_NEAR((r(5) - r(4)) / (r(2) - r(1)), 1e4, 1e-8);
  for (int k = 2; k <= 5; ++k) EXPECT_GT(r(k), r(k - 1));
}

TEST(Meshexp, PointsFollowTheDocumentedOperationOrder) {
  // Every point is rmin + (exp(beta * (k - 1)) - 1) * alpha, each operation
  // rounded on its own; another order can differ in the last bits.
  const double rmin = 1e-3;
  const double rmax = 50.0;
  const double a = 1e5;
  const int N = 200;
  const RealVector r = gridkit::meshexp(rmin, rmax, a, N);
  const double beta = std::log(a) / static_cast<double>(N - 1);
  const double alpha = (rmax - rmin) / (std::exp(beta * static_cast<double>(N)) - 1);
  for (int k = 1; k <= N + 1; ++k) {
    EXPECT_EQ(r(k), rmin + (std::exp(beta * static_cast<double>(k - 1)) - 1) * alpha) << k;
  }
}

TEST(Meshexp, RatioWithinTinyNormalOfOneIsUniform) {
  const RealVector r = gridkit::meshexp(0.0, 1.0, 1.0 + 1e-320, 4);  // 1 + subnormal == 1
  EXPECT_EQ(r(2), 0.25);
  const RealVector g = gridkit::meshexp(0.0, 1.0, std::nextafter(1.0, 2.0), 4);
  EXPECT_NE(g(2), 0.25);  // the smallest step away from 1 is geometric
}

struct StopCase {
  double a;
  int N;
  const char* message;
};

// Named, so that gtest does not print the struct's padding bytes.
void PrintTo(const StopCase& c, std::ostream* os) { *os << "a=" << c.a << " N=" << c.N; }

class MeshexpStops : public testing::TestWithParam<StopCase> {};

TEST_P(MeshexpStops, WithTheRoutineNamedMessage) {
  const auto r =
      gridkit::test::run_in_child([] { gridkit::meshexp(0.0, 1.0, GetParam().a, GetParam().N); });
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, std::string(" ") + GetParam().message + "\n");
  EXPECT_EQ(r.err, "STOP 1\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, MeshexpStops,
    testing::Values(StopCase{0.0, 10, "meshexp: a > 0 required"},    // zero ratio
                    StopCase{-2.0, 10, "meshexp: a > 0 required"},   // negative ratio
                    StopCase{std::numeric_limits<double>::quiet_NaN(), 10,
                             "meshexp: a > 0 required"},             // NaN is not > 0
                    StopCase{-1.0, 0, "meshexp: a > 0 required"},    // ratio checked before N
                    StopCase{2.0, 0, "meshexp: N >= 1 required"},    // geometric needs N >= 1
                    StopCase{2.0, -5, "meshexp: N >= 1 required"},
                    StopCase{1.0, -2, "meshexp: N >= -1 required for a == 1"},  // negative count
                    StopCase{1.0, std::numeric_limits<int>::max(),
                             "meshexp: N + 1 points exceed the largest count"}));

TEST(Linspace, NegativeCountStops) {
  const auto r = gridkit::test::run_in_child([] { gridkit::linspace(0.0, 1.0, -1); });
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, " linspace: n >= 0 required\n");
}

TEST(Meshgrid, RowsFollowYAndColumnsFollowX) {
  RealVector x(3);
  x(1) = 1;
  x(2) = 2;
  x(3) = 3;
  RealVector y(2);
  y(1) = -1;
  y(2) = -2;
  RealMatrix x2(2, 3);
  RealMatrix y2(2, 3);
  gridkit::meshgrid(x, y, x2, y2);
  for (int i = 1; i <= 2; ++i) {
    for (int j = 1; j <= 3; ++j) {
      EXPECT_EQ(x2(i, j), x(j));
      EXPECT_EQ(y2(i, j), y(i));
    }
  }
}

TEST(Meshgrid, WrongShapeStops) {
  const RealVector x(3);
  const RealVector y(2);
  const auto r = gridkit::test::run_in_child([&] {
    RealMatrix x2(3, 2);  // transposed
    RealMatrix y2(2, 3);
    gridkit::meshgrid(x, y, x2, y2);
  });
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, " meshgrid: x2 and y2 must have size(y) rows and size(x) columns\n");
}

}  // namespace
