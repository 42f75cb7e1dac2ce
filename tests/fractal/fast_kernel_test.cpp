// The fast escape-time kernel against the plain one, bit for bit, on every
// path this CPU can run; and the cheap escape test against the modulus.
#include <cpuid.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "escape_bound.hpp"
#include "escape_time.hpp"
#include "gridkit/mesh.hpp"
#include "support/neighbours.hpp"
#include "support/param_name.hpp"
#include "window.hpp"

namespace {

using fractal::Escape;
using fractal::EscapeTest;
using fractal::KernelPath;
using gridkit::RealMatrix;

// The class of (p, q) by the modulus of the complex number p + iq, the
// definition the escape test must meet.
Escape by_modulus(double p, double q, double radius) {
  const double m = std::abs(std::complex<double>(p, q));
  if (m <= radius) return Escape::inside;
  if (m > radius) return Escape::outside;
  return Escape::neither;
}

// x moved by n units in the last place (down for n < 0).
double ulps(double x, int n) {
  for (; n > 0; --n) x = std::nextafter(x, INFINITY);
  for (; n < 0; ++n) x = std::nextafter(x, -INFINITY);
  return x;
}

struct ClassCase {
  double p;
  double q;
  Escape want;
  const char* why;
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.why; }

class EscapeTestByHand : public ::testing::TestWithParam<ClassCase> {};

TEST_P(EscapeTestByHand, ClassifiesAgainstRadiusTen) {
  const ClassCase& c = GetParam();
  EXPECT_EQ(EscapeTest(10.0).classify(c.p, c.q), c.want);
}

// Moduli worked out by hand: 6, 8 and 10 are exact, so (6, 8) lies on the
// circle. One unit of 8 or of 10 is 2^-49: (6, 8 -+ 4 units) has modulus
// 10 -+ 3.2 units of 10, more than the one unit hypot may be off, and
// (6 - 1 unit, 8) has modulus 10 - 0.3 units. All of these lie in the band
// where only hypot decides.
INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeTestByHand,
    ::testing::Values(ClassCase{6.0, 8.0, Escape::inside, "on the circle"},
                      ClassCase{6.0, ulps(8.0, 4), Escape::outside, "3 units outside"},
                      ClassCase{6.0, ulps(8.0, -4), Escape::inside, "3 units inside"},
                      ClassCase{ulps(6.0, -1), 8.0, Escape::inside, "a third of a unit inside"},
                      ClassCase{0.0, 10.0, Escape::inside, "on the axis"},
                      ClassCase{0.0, ulps(10.0, 1), Escape::outside, "one unit out on the axis"},
                      ClassCase{-10.0, -0.0, Escape::inside, "negative zero"},
                      ClassCase{7.0, 8.0, Escape::outside, "clearly outside"},
                      ClassCase{0.0, 0.0, Escape::inside, "origin"},
                      ClassCase{1e-300, -1e-300, Escape::inside, "squares underflow"},
                      ClassCase{1e200, 1e200, Escape::outside, "squares overflow"},
                      ClassCase{DBL_MAX, -DBL_MAX, Escape::outside, "largest"},
                      ClassCase{NAN, 0.0, Escape::neither, "NaN real part"},
                      ClassCase{0.0, NAN, Escape::neither, "NaN imaginary part"},
                      ClassCase{INFINITY, NAN, Escape::outside, "infinity beats NaN"},
                      ClassCase{NAN, -INFINITY, Escape::outside, "minus infinity beats NaN"}),
    gridkit::test::name_by(&ClassCase::why));

// Pairs at and around |(p, q)| = r: nextafter neighbours on both axes and on
// diagonals, both signs, plus the values where hypot needs care.
std::vector<std::pair<double, double>> boundary_pairs(double r) {
  std::vector<double> around;
  for (double base : {r, r / std::sqrt(2.0), r * 0.6, r * 0.8}) {
    gridkit::test::append_neighbours(around, base, 4);
  }
  const std::vector<double> special = {0.0,   -0.0,  DBL_TRUE_MIN, DBL_MIN,  1e-200,
                                       1e154, 1e200, DBL_MAX,      INFINITY, NAN,
                                       -NAN,  1.0,   -INFINITY};
  std::vector<double> values = around;
  values.insert(values.end(), special.begin(), special.end());
  std::vector<std::pair<double, double>> pairs;
  for (double p : values) {
    for (double q : values) {
      for (double sp : {1.0, -1.0}) pairs.emplace_back(sp * p, q);
    }
  }
  return pairs;
}

void expect_boundary_pairs_match(double r, double around) {
  const EscapeTest test(r);
  for (const auto& [p, q] : boundary_pairs(around)) {
    ASSERT_EQ(test.classify(p, q), by_modulus(p, q, r)) << "p=" << p << " q=" << q << " r=" << r;
  }
}

class EscapeTestCircle : public ::testing::TestWithParam<double> {};

TEST_P(EscapeTestCircle, BoundaryPairsMatchTheModulus) {
  expect_boundary_pairs_match(GetParam(), GetParam());
}

// Pairs scattered on the circle with relative offsets from 2^-60 to 2^-20:
// they straddle both edges of the band where the cheap test defers to hypot.
TEST_P(EscapeTestCircle, PairsAcrossTheBandEdgesMatchTheModulus) {
  const double r = GetParam();
  const EscapeTest test(r);
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> angle(0.0, 6.283185307179586);
  std::uniform_int_distribution<int> shift(20, 60);
  int cheap = 0;
  for (int i = 0; i < 200000; ++i) {
    const double t = angle(gen);
    const double scale = 1.0 + ((i & 1) ? 1.0 : -1.0) * std::ldexp(1.0, -shift(gen));
    const double p = r * scale * std::cos(t);
    const double q = r * scale * std::sin(t);
    const double s = p * p + q * q;
    cheap += s < test.inside_below() || s > test.outside_above();
    ASSERT_EQ(test.classify(p, q), by_modulus(p, q, r)) << "p=" << p << " q=" << q;
  }
  if (r >= 0x1p-400 && r <= 0x1p400) {
    EXPECT_GT(cheap, 0) << "the cheap test never decided";
  }
}

INSTANTIATE_TEST_SUITE_P(Radii, EscapeTestCircle,
                         ::testing::Values(10.0,     // the program's radius
                                           1.0,      // a power of two squared exactly
                                           0.3,      // r*r not exact
                                           1e150,    // large but within the cheap range
                                           0x1p400,  // the cheap range's top edge
                                           0x1.0000000000001p400,  // just above it: hypot only
                                           1e-150,    // small, products underflow nearby
                                           1e-300));  // below the cheap range: hypot only

// Radii without a circle: pairs around 10 stand for every pair.
class EscapeTestDegenerate : public ::testing::TestWithParam<double> {};

TEST_P(EscapeTestDegenerate, BoundaryPairsMatchTheModulus) {
  expect_boundary_pairs_match(GetParam(), 10.0);
}

INSTANTIATE_TEST_SUITE_P(Radii, EscapeTestDegenerate,
                         ::testing::Values(0.0,       // only the origin is inside
                                           -1.0,      // everything but NaN is outside
                                           INFINITY,  // everything but NaN is inside
                                           NAN));     // nothing is inside or outside

// The cheap bounds decide something for the program's radius, and only where
// the proof allows: s below r^2 (1 - 2^-36) and above r^2 (1 + 2^-36).
TEST(EscapeTest, CheapBoundsAreTightAroundTheRadius) {
  const EscapeTest test(10.0);
  EXPECT_GT(test.inside_below(), 100.0 * (1.0 - 0x1p-35));
  EXPECT_LT(test.inside_below(), 100.0);
  EXPECT_GT(test.outside_above(), 100.0);
  EXPECT_LT(test.outside_above(), 100.0 * (1.0 + 0x1p-35));
}

// Whether this CPU and its operating system run AVX2 code, read from the CPU
// itself rather than through the check the kernel makes: the CPU has AVX and
// OSXSAVE (leaf 1), the system saves the SSE and AVX registers (XCR0 bits 1
// and 2) and the CPU has AVX2 (leaf 7).
bool cpu_runs_avx2() {
  unsigned a = 0;
  unsigned b = 0;
  unsigned c = 0;
  unsigned d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
  unsigned xcr0_low = 0;
  unsigned xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 0x6U) != 0x6U) return false;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return (b & bit_AVX2) != 0;
}

// The same for AVX-512 F, DQ and VL: AVX2, the system saving the mask
// registers and both parts of the wider vector registers too (XCR0 bits 5, 6
// and 7), and the three in leaf 7.
bool cpu_runs_avx512() {
  if (!cpu_runs_avx2()) return false;
  unsigned xcr0_low = 0;
  unsigned xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 0xE0U) != 0xE0U) return false;
  unsigned a = 0;
  unsigned b = 0;
  unsigned c = 0;
  unsigned d = 0;
  __get_cpuid_count(7, 0, &a, &b, &c, &d);
  return (b & bit_AVX512F) != 0 && (b & bit_AVX512DQ) != 0 && (b & bit_AVX512VL) != 0;
}

// The paths this CPU runs: scalar and sse2 everywhere, avx2 and avx512 where
// it has them.
std::vector<KernelPath> available_paths() {
  std::vector<KernelPath> paths = {KernelPath::scalar, KernelPath::sse2};
  if (cpu_runs_avx2()) paths.push_back(KernelPath::avx2);
  if (cpu_runs_avx512()) paths.push_back(KernelPath::avx512);
  return paths;
}

// The kernel's own reading of the CPU agrees, and picks the widest.
TEST(FastKernel, PathsThisCpuRunsAreReadAlike) {
  EXPECT_TRUE(fractal::path_runs(KernelPath::scalar));
  EXPECT_TRUE(fractal::path_runs(KernelPath::sse2));
  EXPECT_EQ(fractal::path_runs(KernelPath::avx2), cpu_runs_avx2());
  EXPECT_EQ(fractal::path_runs(KernelPath::avx512), cpu_runs_avx512());
  EXPECT_EQ(fractal::widest_path(), available_paths().back());
}

struct Result {
  RealMatrix logfractal;
  std::string progress;
};

template <typename Kernel>
Result run_kernel(Kernel kernel, const RealMatrix& x, const RealMatrix& y, int iterations,
                  double radius) {
  Result out{RealMatrix(x.rows(), x.cols()), {}};
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  kernel(x, y, iterations, radius, f, out.logfractal);
  std::rewind(f);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.progress.append(buf, n);
  std::fclose(f);
  return out;
}

void expect_same_bits(const Result& fast, const Result& plain) {
  EXPECT_EQ(fast.progress, plain.progress);
  ASSERT_EQ(fast.logfractal.size(), plain.logfractal.size());
  for (std::size_t k = 0; k < plain.logfractal.size(); ++k) {
    ASSERT_EQ(std::memcmp(&fast.logfractal.data()[k], &plain.logfractal.data()[k], sizeof(double)),
              0)
        << "element " << k << ": " << fast.logfractal.data()[k] << " vs "
        << plain.logfractal.data()[k];
  }
}

// Every available path, and the overload that picks one, against
// escape_time_plain: the same progress text and the same bits in every
// element.
void expect_all_paths_match(const RealMatrix& x, const RealMatrix& y, int iterations,
                            double radius) {
  const Result plain = run_kernel(fractal::escape_time_plain, x, y, iterations, radius);
  for (KernelPath path : available_paths()) {
    SCOPED_TRACE(fractal::path_name(path));
    expect_same_bits(
        run_kernel(
            [path](const RealMatrix& a, const RealMatrix& b, int it, double r, std::FILE* f,
                   RealMatrix& out) { fractal::escape_time_fast(path, a, b, it, r, f, out); },
            x, y, iterations, radius),
        plain);
  }
  SCOPED_TRACE("chosen path");
  const auto chosen = [](const RealMatrix& a, const RealMatrix& b, int it, double r, std::FILE* f,
                         RealMatrix& out) { fractal::escape_time_fast(a, b, it, r, f, out); };
  expect_same_bits(run_kernel(chosen, x, y, iterations, radius), plain);
}

// The number of distinct escape iterations in a result (255 excluded).
std::size_t escape_iterations(const RealMatrix& x, const RealMatrix& y, int iterations) {
  RealMatrix out(x.rows(), x.cols());
  fractal::escape_time_plain(x, y, iterations, fractal::escape_radius, nullptr, out);
  std::set<double> values(out.data(), out.data() + out.size());
  values.erase(std::log(255.0));
  return values.size();
}

RealMatrix filled(int rows, int cols, const std::function<double(int, int)>& f) {
  RealMatrix m(rows, cols);
  for (int j = 1; j <= cols; ++j) {
    for (int i = 1; i <= rows; ++i) m(i, j) = f(i, j);
  }
  return m;
}

TEST(FastKernel, ProgramWindowMatchesPlainOnEveryPath) {
  const int n = fractal::grid_points;
  RealMatrix x(n, n);
  RealMatrix y(n, n);
  gridkit::meshgrid(gridkit::linspace(fractal::x_min, fractal::x_max, n),
                    gridkit::linspace(fractal::y_min, fractal::y_max, n), x, y);
  expect_all_paths_match(x, y, fractal::max_iterations, fractal::escape_radius);
}

// Real parts from x0 to x1 linearly in the column, or (cusp) as
// 1/4 + (3.3 / (1 + 130 t))^2: escape times near 1/4 grow as pi / sqrt(x - 1/4),
// so the cusp spread has points escaping at every iteration 1 ... 100.
// Imaginary parts from y0 to y1 linearly in the row.
struct GridCase {
  const char* name;
  int rows;
  int cols;
  double x0, x1, y0, y1;
  int iterations;
  double radius;
  bool cusp = false;
};

void PrintTo(const GridCase& g, std::ostream* os) { *os << g.name; }

class FastKernelGrid : public ::testing::TestWithParam<GridCase> {};

RealMatrix real_parts(const GridCase& g) {
  return filled(g.rows, g.cols, [&](int, int j) {
    const double t = g.cols == 1 ? 0.0 : static_cast<double>(j - 1) / (g.cols - 1);
    if (g.cusp) return 0.25 + std::pow(3.3 / (1.0 + 130.0 * t), 2.0);
    return g.x0 + (g.x1 - g.x0) * t;
  });
}
RealMatrix imaginary_parts(const GridCase& g) {
  return filled(g.rows, g.cols, [&](int i, int) {
    return g.rows == 1 ? g.y0 : g.y0 + (g.y1 - g.y0) * (i - 1) / (g.rows - 1);
  });
}

TEST_P(FastKernelGrid, MatchesPlainOnEveryPath) {
  const GridCase& g = GetParam();
  expect_all_paths_match(real_parts(g), imaginary_parts(g), g.iterations, g.radius);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, FastKernelGrid,
    ::testing::Values(
        // escapes at every iteration 1 ... 100 (checked below); non-square, odd sizes
        GridCase{"cusp", 7, 301, 0.0, 0.0, -0.02, 0.02, 100, 10.0, true},
        // tall grid of one column: only vector tails and the scalar rest
        GridCase{"column", 37, 1, 0.26, 0.26, -0.5, 0.5, 100, 10.0},
        // wide window: many points start outside and take colour 0 (log 0)
        GridCase{"wide", 23, 41, -15.0, 15.0, -12.0, 12.0, 100, 10.0},
        // other radius and iteration count
        GridCase{"radius2", 31, 29, -2.5, 1.0, -1.2, 1.2, 57, 2.0},
        // radius outside the cheap range: every test by hypot
        GridCase{"radius_huge", 7, 13, -2.0, 0.5, -1.0, 1.0, 40, 1e300},
        // negative radius: everything escapes at iteration 1
        GridCase{"radius_negative", 5, 6, -2.0, 0.5, -1.0, 1.0, 10, -1.0},
        // no iterations: everything stays 255
        GridCase{"no_iterations", 4, 9, -2.0, 0.5, -1.0, 1.0, 0, 10.0},
        // one point, one iteration
        GridCase{"single", 1, 1, 0.3, 0.3, 0.0, 0.0, 1, 10.0},
        // empty grid
        GridCase{"empty", 0, 0, 0.0, 0.0, 0.0, 0.0, 100, 10.0}),
    gridkit::test::name_by(&GridCase::name));

// The AVX-512 path on its own, where this machine has it: CI machines may
// not, and the other tests then leave it out.
TEST(FastKernel, Avx512MatchesPlainWhereTheCpuHasIt) {
  if (!cpu_runs_avx512()) GTEST_SKIP() << "this CPU or its system does not run AVX-512";
  for (const GridCase& g : {GridCase{"cusp", 7, 301, 0.0, 0.0, -0.02, 0.02, 100, 10.0, true},
                            GridCase{"bulbs", 41, 57, -1.45, 0.4, -0.75, 0.75, 700, 10.0}}) {
    SCOPED_TRACE(g.name);
    const Result plain = run_kernel(fractal::escape_time_plain, real_parts(g), imaginary_parts(g),
                                    g.iterations, g.radius);
    const auto avx512 = [](const RealMatrix& a, const RealMatrix& b, int it, double r, std::FILE* f,
                           RealMatrix& out) {
      fractal::escape_time_fast(KernelPath::avx512, a, b, it, r, f, out);
    };
    expect_same_bits(run_kernel(avx512, real_parts(g), imaginary_parts(g), g.iterations, g.radius),
                     plain);
  }
}

TEST(FastKernel, CuspWindowEscapesAtEveryIteration) {
  const GridCase g{"cusp", 7, 301, 0.0, 0.0, -0.02, 0.02, 100, 10.0, true};
  EXPECT_EQ(escape_iterations(real_parts(g), imaginary_parts(g), 100), 100u);
}

// Parameters at and around the radius itself, and non-finite ones: the first
// iteration's test on c runs through every vector lane position.
TEST(FastKernel, BoundaryParametersMatchPlainOnEveryPath) {
  const auto pairs = boundary_pairs(10.0);
  const int n = static_cast<int>(pairs.size());
  const RealMatrix x = filled(n, 1, [&](int i, int) { return pairs[i - 1].first; });
  const RealMatrix y = filled(n, 1, [&](int i, int) { return pairs[i - 1].second; });
  expect_all_paths_match(x, y, 100, 10.0);
}

// Parameters on rays from 0 whose m-th iterate (m = 1 ... 5) lies on the
// radius, found by bisection, with their nextafter neighbours: the list steps
// of the first iterations each meet iterates inside the band where only hypot
// decides.
TEST(FastKernel, IteratesOnTheRadiusMatchPlainOnEveryPath) {
  const EscapeTest test(10.0);
  std::vector<double> us;
  std::vector<double> vs;
  int in_band = 0;
  for (int m = 1; m <= 5; ++m) {
    for (double theta : {0.0, 0.7, 1.5707963267948966, 2.0, 3.141592653589793}) {
      const auto at = [&](double t, double& p, double& q) {
        const double u = t * std::cos(theta);
        const double v = t * std::sin(theta);
        p = u;
        q = v;
        for (int i = 0; i < m; ++i) {
          const double np = u + (p * p - q * q);
          q = v + (p * q + p * q);
          p = np;
        }
      };
      double lo = 0.0;
      double hi = 10.0;
      for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        double p;
        double q;
        at(mid, p, q);
        (std::hypot(p, q) > 10.0 ? hi : lo) = mid;
      }
      double t = lo;
      for (int i = 0; i < 6; ++i) t = std::nextafter(t, 0.0);
      for (int i = 0; i < 12; ++i, t = std::nextafter(t, INFINITY)) {
        us.push_back(t * std::cos(theta));
        vs.push_back(t * std::sin(theta));
        double p;
        double q;
        at(t, p, q);
        const double s = p * p + q * q;
        in_band += s >= test.inside_below() && s <= test.outside_above();
      }
    }
  }
  EXPECT_GT(in_band, 20) << "too few iterates reach the band";
  const int n = static_cast<int>(us.size());
  const RealMatrix x = filled(n, 1, [&](int i, int) { return us[i - 1]; });
  const RealMatrix y = filled(n, 1, [&](int i, int) { return vs[i - 1]; });
  expect_all_paths_match(x, y, 100, 10.0);
}

}  // namespace
