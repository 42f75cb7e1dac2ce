#include "escape_time.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

#include "gridkit/mesh.hpp"
#include "window.hpp"

namespace {

using gridkit::RealMatrix;

// Runs the reference kernel on the grid spanned by the given axes points.
RealMatrix run_plain(std::initializer_list<double> xs, std::initializer_list<double> ys,
                     int iterations = fractal::max_iterations, std::FILE* progress = nullptr) {
  gridkit::RealVector x(static_cast<int>(xs.size()));
  gridkit::RealVector y(static_cast<int>(ys.size()));
  int k = 1;
  for (const double v : xs) x(k++) = v;
  k = 1;
  for (const double v : ys) y(k++) = v;
  RealMatrix x2(y.size(), x.size());
  RealMatrix y2(y.size(), x.size());
  gridkit::meshgrid(x, y, x2, y2);
  RealMatrix logfractal(y.size(), x.size());
  fractal::escape_time_plain(x2, y2, iterations, fractal::escape_radius, progress, logfractal);
  return logfractal;
}

struct ColourCase {
  int n;
  int colour;
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << "n=" << c.n; }

class EscapeColour : public testing::TestWithParam<ColourCase> {};

TEST_P(EscapeColour, TruncatesIntegerDivision) {
  EXPECT_EQ(fractal::escape_colour(GetParam().n), GetParam().colour);
}

INSTANTIATE_TEST_SUITE_P(Table, EscapeColour,
                         testing::Values(ColourCase{1, 0}, ColourCase{2, 2}, ColourCase{3, 5},
                                         ColourCase{4, 7}, ColourCase{50, 124}, ColourCase{99, 248},
                                         ColourCase{100, 251}));

TEST(EscapeTimePlain, BoundedPointsHoldLog255) {
  // c = 0 is a fixed point, c = -1 a 2-cycle (0, -1, 0, ...), c = -2 ends at 2.
  const RealMatrix m = run_plain({0.0, -1.0, -2.0, 0.25}, {0.0});
  for (int j = 1; j <= 4; ++j) EXPECT_EQ(m(1, j), std::log(255.0)) << j;
}

TEST(EscapeTimePlain, WindowCornersEscapeAtIterationTwo) {
  // By hand for c = -2.68 - 1.5i: z1 = c^2 + c = 2.2524 + 6.54i, |z1| = 6.9;
  // z2 = -40.38 + 27.96i, |z2| = 49 > 10, so the colour is that of n = 2.
  // The other corners go the same way: |z1| < 10 < |z2|.
  const RealMatrix m = run_plain({-2.68, 1.32}, {-1.5, 1.5});
  for (int i = 1; i <= 2; ++i) {
    for (int j = 1; j <= 2; ++j) EXPECT_EQ(m(i, j), std::log(2.0)) << i << "," << j;
  }
}

TEST(EscapeTimePlain, FarPointEscapesAtIterationOneWithColourZero) {
  // |c| = 20 > 10: escaped after the first update, colour 0, log 0 = -inf.
  const RealMatrix m = run_plain({20.0}, {0.0});
  EXPECT_EQ(m(1, 1), -HUGE_VAL);
}

TEST(EscapeTimePlain, EscapedIteratesAreFrozenAndKeepTheFirstColour) {
  // c = 2: z = 2, 6, 38 (escaped at n = 2). Later iterations leave it alone,
  // so the colour stays that of n = 2, never a later one.
  EXPECT_EQ(run_plain({2.0}, {0.0}, 100)(1, 1), std::log(2.0));
  EXPECT_EQ(run_plain({2.0}, {0.0}, 2)(1, 1), std::log(2.0));
  EXPECT_EQ(run_plain({2.0}, {0.0}, 1)(1, 1), std::log(255.0));  // not escaped yet
}

TEST(EscapeTimePlain, WritesOneFlushedProgressLinePerIteration) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  run_plain({0.0}, {0.0}, 3, f);
  std::rewind(f);
  char buf[128] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n), "Iteration 1\nIteration 2\nIteration 3\n");
}

}  // namespace
