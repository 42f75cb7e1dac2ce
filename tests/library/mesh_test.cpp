#include <gtest/gtest.h>

#include <cmath>
#include <ios>
#include <limits>
#include <ostream>

#include "gridkit/mesh.hpp"
#include "support/child_process.hpp"

namespace {

using gridkit::RealMatrix;
using gridkit::RealVector;
using gridkit::test::run_in_child;
using gridkit::test::stopped_with;

// One point of a mesh, pinned to its bits. The values are the documented
// formula evaluated one rounded operation at a time; the points in the middle
// were picked where the other ways to compute the same mesh give other bits.
struct PointCase {
  double start, stop, a;
  int N;  // intervals; linspace's n is N + 1
  int k;
  double value;
};

void PrintTo(const PointCase& c, std::ostream* os) {
  *os << "(" << c.start << ", " << c.stop << ", " << c.a << ", " << c.N << ") point " << c.k;
}

class LinspacePoints : public testing::TestWithParam<PointCase> {};

// start + (k - 1) * step with step = (stop - start) / N.
TEST_P(LinspacePoints, SitAtStartPlusMultiplesOfOneStep) {
  const PointCase& c = GetParam();
  const RealVector x = gridkit::linspace(c.start, c.stop, c.N + 1);
  ASSERT_EQ(x.size(), c.N + 1);
  EXPECT_EQ(x(c.k), c.value) << std::hexfloat << x(c.k) << " against " << c.value;
}

INSTANTIATE_TEST_SUITE_P(
    WindowAxes, LinspacePoints,
    testing::Values(
        PointCase{-2.68, 1.32, 1, 999, 1, -2.68},
        // (k - 1) * (stop - start) / N, running sums and interpolation between the ends differ
        PointCase{-2.68, 1.32, 1, 999, 117, -0x1.1b96ab1e201fep+1},
        // from the step, one unit in the last place below stop
        PointCase{-2.68, 1.32, 1, 999, 1000, 0x1.51eb851eb851ep+0},
        PointCase{-1.5, 1.5, 1, 999, 1, -1.5},
        PointCase{-1.5, 1.5, 1, 999, 29, -0x1.6a797728bea7ap+0},    // as point 117 above
        PointCase{-1.5, 1.5, 1, 999, 500, -0x1.899c0f6018800p-10},  // running sums differ
        PointCase{-1.5, 1.5, 1, 999, 1000, 1.5}));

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

class MeshexpPoints : public testing::TestWithParam<PointCase> {};

// rmin + (exp(beta * (k - 1)) - 1) * alpha, each operation rounded on its own.
TEST_P(MeshexpPoints, FollowTheDocumentedOperationOrder) {
  const PointCase& c = GetParam();
  const RealVector r = gridkit::meshexp(c.start, c.stop, c.a, c.N);
  ASSERT_EQ(r.size(), c.N + 1);
  EXPECT_EQ(r(c.k), c.value) << std::hexfloat << r(c.k) << " against " << c.value;
}

// Together the points tell the formula from (rmin + alpha * e) - alpha,
// rmin + (alpha * e - alpha), expm1 in place of exp - 1 (in the point or in
// alpha), exp(beta) raised to k - 1, and a division by 1 / alpha.
INSTANTIATE_TEST_SUITE_P(
    Meshes, MeshexpPoints,
    testing::Values(PointCase{0, 1, 1.001, 10, 6, 0x1.ffdb9bfb5f669p-2},  // differs from all
                    PointCase{1e-3, 50, 1e5, 200, 8, 0x1.43e7a96a8937dp-10},
                    PointCase{1e-3, 50, 1e5, 200, 67, 0x1.68a8d39ffd200p-6},
                    PointCase{-3, 7.5, 0.01, 37, 13, 0x1.53e6fe430cd56p+2},  // shrinking spacing
                    PointCase{-3, 7.5, 0.01, 37, 29, 0x1.d319cc87d8c0ep+2}));

// Only a ratio of exactly 1 is uniform: the next double above 1 takes the
// exponential branch, where exp(beta) rounds to 1 and the first points collapse.
TEST(Meshexp, TheSmallestStepAwayFromOneIsExponential) {
  EXPECT_EQ(gridkit::meshexp(0.0, 1.0, 1.0, 4)(2), 0.25);
  const RealVector g = gridkit::meshexp(0.0, 1.0, std::nextafter(1.0, 2.0), 4);
  EXPECT_EQ(g(2), 0.0);
  EXPECT_EQ(g(5), 1.0);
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
  const StopCase c = GetParam();
  EXPECT_TRUE(stopped_with(run_in_child([&] { gridkit::meshexp(0.0, 1.0, c.a, c.N); }), c.message));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MeshexpStops,
    testing::Values(StopCase{0.0, 10, "meshexp: a > 0 required"},   // zero ratio
                    StopCase{-2.0, 10, "meshexp: a > 0 required"},  // negative ratio
                    StopCase{std::numeric_limits<double>::quiet_NaN(), 10,
                             "meshexp: a > 0 required"},           // NaN is not > 0
                    StopCase{-1.0, 0, "meshexp: a > 0 required"},  // ratio checked before N
                    StopCase{2.0, 0, "meshexp: N >= 1 required"},  // geometric needs N >= 1
                    StopCase{2.0, -5, "meshexp: N >= 1 required"},
                    StopCase{1.0, -2, "meshexp: N >= -1 required for a == 1"},  // negative count
                    StopCase{1.0, std::numeric_limits<int>::max(),
                             "meshexp: N + 1 points exceed the largest count"}));

TEST(Linspace, NegativeCountStops) {
  EXPECT_TRUE(stopped_with(run_in_child([] { gridkit::linspace(0.0, 1.0, -1); }),
                           "linspace: n >= 0 required"));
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

// Axis lengths and the shapes of the two supplied matrices; -1 rows for an
// unset matrix.
struct GridShape {
  int nx, ny;
  int x2_rows, x2_cols, y2_rows, y2_cols;
};

void PrintTo(const GridShape& c, std::ostream* os) {
  *os << c.nx << " x, " << c.ny << " y; x2 " << c.x2_rows << "x" << c.x2_cols << ", y2 "
      << c.y2_rows << "x" << c.y2_cols;
}

RealMatrix supplied(int rows, int cols) { return rows < 0 ? RealMatrix() : RealMatrix(rows, cols); }

class MeshgridShapes : public testing::TestWithParam<GridShape> {};

TEST_P(MeshgridShapes, OtherThanSizeYBySizeXStop) {
  const GridShape c = GetParam();
  const RealVector x(c.nx);
  const RealVector y(c.ny);
  const auto r = run_in_child([&] {
    RealMatrix x2 = supplied(c.x2_rows, c.x2_cols);
    RealMatrix y2 = supplied(c.y2_rows, c.y2_cols);
    gridkit::meshgrid(x, y, x2, y2);
  });
  EXPECT_TRUE(stopped_with(r, "meshgrid: x2 and y2 must have size(y) rows and size(x) columns"));
}

// The unset cases have empty axes, so that a 0 x 0 shape would fit.
INSTANTIATE_TEST_SUITE_P(Table, MeshgridShapes,
                         testing::Values(GridShape{3, 2, 3, 2, 2, 3},     // x2 transposed
                                         GridShape{3, 2, 2, 3, 3, 2},     // y2 transposed
                                         GridShape{3, 2, 2, 3, 2, 2},     // y2 a column short
                                         GridShape{3, 2, 2, 3, 1, 3},     // y2 a row short
                                         GridShape{0, 0, -1, 0, 0, 0},    // x2 unset
                                         GridShape{0, 0, 0, 0, -1, 0}));  // y2 unset

// The set 0 x 0 matrices of empty axes are the right shape: no stop.
TEST(Meshgrid, EmptyAxesTakeSetEmptyMatrices) {
  const auto r = run_in_child([] {
    const RealVector none(0);
    RealMatrix x2(0, 0);
    RealMatrix y2(0, 0);
    gridkit::meshgrid(none, none, x2, y2);
  });
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out + r.err, "");
}

}  // namespace
