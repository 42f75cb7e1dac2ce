// The grid's points: an axis computed point by point is linspace's, bit for
// bit, and the parameters come row by row.
#include "grid_parameters.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "gridkit/mesh.hpp"

namespace {

using fractal::detail::Axis;

TEST(Axis, IsLinspaceBitForBit) {
  struct Case {
    double start, stop;
    int n;
  };
  for (const Case& c : std::vector<Case>{{-2.68, 1.32, 1000},
                                         {-1.5, 1.5, 1000},
                                         {0.1, 0.3, 7},
                                         {-0.753, -0.745, 4000},
                                         {5.0, 5.0, 3},
                                         {2.0, 3.0, 2},
                                         {2.0, 3.0, 1},
                                         {1e-300, 1e300, 999983}}) {
    const gridkit::RealVector want = gridkit::linspace(c.start, c.stop, c.n);
    const Axis axis(c.start, c.stop, static_cast<std::uint64_t>(c.n));
    for (int k = 0; k < c.n; ++k) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(axis[static_cast<std::uint64_t>(k)]),
                std::bit_cast<std::uint64_t>(want(k + 1)))
          << c.start << " to " << c.stop << " in " << c.n << ", point " << k;
    }
  }
}

// Points 5 to 12 of a grid 4 wide and 3 high, in the file's order.
TEST(GridParameters, ComeRowByRow) {
  const Axis x(0.0, 3.0, 4);
  const Axis y(10.0, 12.0, 3);
  double cr[8];
  double ci[8];
  fractal::detail::grid_parameters(x, y, 4, 5, 7, cr, ci);
  const double want_r[] = {1, 2, 3, 0, 1, 2, 3};
  const double want_i[] = {11, 11, 11, 12, 12, 12, 12};
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(cr[k], want_r[k]) << k;
    EXPECT_EQ(ci[k], want_i[k]) << k;
  }
}

}  // namespace
