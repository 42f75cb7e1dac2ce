#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <ios>
#include <limits>
#include <ostream>
#include <string>

#include "gridkit/mesh.hpp"
#include "support/child_process.hpp"

namespace {

using gridkit::RealVector;
using MeshFunction = RealVector (*)(double, double, double, int);
using gridkit::test::run_in_child;
using gridkit::test::stopped_with;

// Value k of both derivatives of one mesh, pinned to its bits: the documented
// formulas evaluated one rounded operation at a time.
struct DerivativeCase {
  double rmin, rmax, a;
  int N;
  int k;
  double der, der2;
};

void PrintTo(const DerivativeCase& c, std::ostream* os) {
  *os << "(" << c.rmin << ", " << c.rmax << ", " << c.a << ", " << c.N << ") value " << c.k;
}

class DerivativeBits : public testing::TestWithParam<DerivativeCase> {};

// exp(beta * (k - 1)) * (alpha * beta) and exp(beta * (k - 1)) * ((beta * beta) * alpha).
TEST_P(DerivativeBits, MatchTheFormulasBitForBit) {
  const DerivativeCase& c = GetParam();
  const RealVector d = gridkit::meshexp_der(c.rmin, c.rmax, c.a, c.N);
  const RealVector d2 = gridkit::meshexp_der2(c.rmin, c.rmax, c.a, c.N);
  ASSERT_EQ(d.size(), c.N + 1);
  ASSERT_EQ(d2.size(), c.N + 1);
  EXPECT_EQ(d(c.k), c.der) << std::hexfloat << d(c.k) << " against " << c.der;
  EXPECT_EQ(d2(c.k), c.der2) << std::hexfloat << d2(c.k) << " against " << c.der2;
}

// Together the values tell the formulas from the other groupings of the same
// products: (e * alpha) * beta, (e * beta) * alpha, (e * beta^2) * alpha,
// e * (beta * (beta * alpha)) and ((e * beta) * beta) * alpha.
INSTANTIATE_TEST_SUITE_P(
    Meshes, DerivativeBits,
    testing::Values(
        // reversed ends: a falling mesh; value 3 differs from every other grouping
        DerivativeCase{5, -5, 2.5, 3, 1, -0x1.8d3193b13d802p+0, -0x1.6bf1e2f4185d2p-1},
        DerivativeCase{5, -5, 2.5, 3, 3, -0x1.f07df89d8ce02p+1, -0x1.c6ee5bb11e746p+0},
        // the standard growing mesh
        DerivativeCase{0, 10, 1e4, 4, 4, 0x1.6cce92995eb15p+0, 0x1.17ffe9d94f252p+2},
        DerivativeCase{0, 10, 1e4, 4, 5, 0x1.eb386e4faad74p+4, 0x1.79068ebefd4eap+6}));

// The values are the derivatives of meshexp's points: the central differences of the mesh
// agree to the truncation error beta^2 / 6 (about 8e-6 here).
TEST(MeshDerivatives, AgreeWithDifferencesOfTheMesh) {
  const double rmin = 0, rmax = 50, a = 1e3;
  const int N = 1000;
  const RealVector r = gridkit::meshexp(rmin, rmax, a, N);
  const RealVector d = gridkit::meshexp_der(rmin, rmax, a, N);
  const RealVector d2 = gridkit::meshexp_der2(rmin, rmax, a, N);
  for (int k = 2; k <= N; ++k) {
    EXPECT_NEAR((r(k + 1) - r(k - 1)) / 2, d(k), 1e-5 * d(k)) << "k = " << k;
    EXPECT_NEAR(r(k + 1) - 2 * r(k) + r(k - 1), d2(k), 1e-5 * d2(k)) << "k = " << k;
  }
}

// The ratio test is |a - 1| < the smallest normal double: the next double above 1 is not 1.
TEST(MeshDerivatives, RatioJustAboveOneTakesTheExponentialBranch) {
  const double a = std::nextafter(1.0, 2.0);
  const RealVector d = gridkit::meshexp_der(0, 1, a, 3);
  ASSERT_EQ(d.size(), 4);
  for (int k = 1; k <= 4; ++k) EXPECT_TRUE(std::isfinite(d(k))) << "k = " << k;
}

struct StopCase {
  MeshFunction f;
  double a;
  int N;
  const char* message;
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << "a = " << c.a << ", N = " << c.N << ": " << c.message;
}

class DerivativeStops : public testing::TestWithParam<StopCase> {};

TEST_P(DerivativeStops, StopWithTheirMessage) {
  const StopCase c = GetParam();
  EXPECT_TRUE(stopped_with(run_in_child([&] { c.f(0, 10, c.a, c.N); }), c.message));
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Arguments, DerivativeStops,
    testing::Values(
        StopCase{gridkit::meshexp_der, 0, 4, "meshexp_der: a > 0 required"},    // zero ratio
        StopCase{gridkit::meshexp_der, -2, 0, "meshexp_der: a > 0 required"},   // positivity first
        StopCase{gridkit::meshexp_der, nan, 4, "meshexp_der: a > 0 required"},  // NaN not positive
        StopCase{gridkit::meshexp_der, 1, 0,
                 "meshexp_der: a == 1 not implemented"},  // ratio 1 before N
        StopCase{gridkit::meshexp_der, 2, 1,
                 "meshexp_der: N > 1 required"},  // meshexp accepts N = 1, this does not
        StopCase{gridkit::meshexp_der, 2, INT_MIN, "meshexp_der: N > 1 required"},  // far below
        StopCase{gridkit::meshexp_der, 2, INT_MAX,
                 "meshexp_der: N + 1 values exceed the largest count"},  // N + 1 would overflow
        StopCase{gridkit::meshexp_der2, 0, 1, "meshexp_der2: a > 0 required"},  // positivity first
        StopCase{gridkit::meshexp_der2, 1, 4,
                 "meshexp_der2: a == 1 not implemented"},  // no uniform branch
        StopCase{gridkit::meshexp_der2, 0.5, 1, "meshexp_der2: N > 1 required"},  // too few
        StopCase{gridkit::meshexp_der2, 0.5, INT_MAX,
                 "meshexp_der2: N + 1 values exceed the largest count"}));  // overflow guard

RealVector vector_of(std::initializer_list<double> values) {
  RealVector v(static_cast<int>(values.size()));
  int k = 1;
  for (double x : values) v(k++) = x;
  return v;
}

TEST(GetMeshexpPars, ReadsEndsLastOverFirstIntervalAndCount) {
  // Distinct intervals, so a ratio built from the wrong points shows.
  double rmin = 0, rmax = 0, a = 0;
  int N = 0;
  gridkit::get_meshexp_pars(vector_of({1, 3, 4, 10}), rmin, rmax, a, N);
  EXPECT_EQ(rmin, 1);
  EXPECT_EQ(rmax, 10);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(N, 3);
}

TEST(GetMeshexpPars, RecoversTheParametersOfMeshexp) {
  double rmin = 1, rmax = 0, a = 0;
  int N = 0;
  gridkit::get_meshexp_pars(gridkit::meshexp(0, 10, 1e4, 4), rmin, rmax, a, N);
  EXPECT_EQ(rmin, 0);
  EXPECT_NEAR(rmax, 10, 1e-12);
  EXPECT_NEAR(a, 1e4, 1e4 * 1e-10);
  EXPECT_EQ(N, 4);
}

TEST(GetMeshexpPars, TwoPointAndUniformMeshesGiveRatioOne) {
  double rmin = 0, rmax = 0, a = 0;
  int N = 0;
  gridkit::get_meshexp_pars(vector_of({3, 7}), rmin, rmax, a, N);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(N, 1);
  gridkit::get_meshexp_pars(gridkit::linspace(-1.5, 1.5, 1000), rmin, rmax, a, N);
  EXPECT_NEAR(a, 1, 1e-12);
  EXPECT_EQ(N, 999);
}

TEST(GetMeshexpPars, StopsOnFewerThanTwoPoints) {
  double rmin = 0, rmax = 0, a = 0;
  int N = 0;
  const char* expected = "get_meshexp_pars: R must hold at least 2 points";
  const auto one =
      run_in_child([&] { gridkit::get_meshexp_pars(vector_of({4}), rmin, rmax, a, N); });
  EXPECT_TRUE(stopped_with(one, expected));
  const auto none =
      run_in_child([&] { gridkit::get_meshexp_pars(RealVector(), rmin, rmax, a, N); });
  EXPECT_TRUE(stopped_with(none, expected));
}

}  // namespace
