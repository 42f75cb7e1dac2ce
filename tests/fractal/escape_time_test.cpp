#include "escape_time.hpp"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "gridkit/mesh.hpp"
#include "support/param_name.hpp"
#include "window.hpp"

namespace {

using gridkit::RealMatrix;

// Runs the reference kernel on the grid spanned by the given axes points.
RealMatrix run_plain(std::initializer_list<double> xs, std::initializer_list<double> ys,
                     int iterations = fractal::max_iterations) {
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
  fractal::escape_time_plain(x2, y2, iterations, fractal::escape_radius, nullptr, logfractal);
  return logfractal;
}

struct ColourCase {
  int n;
  int iterations;
  int colour;
};

void PrintTo(const ColourCase& c, std::ostream* os) {
  *os << "n=" << c.n << " of " << c.iterations;
}

class EscapeColour : public testing::TestWithParam<ColourCase> {};

TEST_P(EscapeColour, TruncatesIntegerDivision) {
  EXPECT_EQ(fractal::escape_colour(GetParam().n, GetParam().iterations), GetParam().colour);
}

// (n - 1) * 254 / iterations worked by hand; the last rows overflow 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, EscapeColour,
    testing::Values(ColourCase{1, 100, 0}, ColourCase{2, 100, 2}, ColourCase{3, 100, 5},
                    ColourCase{4, 100, 7}, ColourCase{50, 100, 124}, ColourCase{99, 100, 248},
                    ColourCase{100, 100, 251}, ColourCase{1, 1, 0}, ColourCase{2, 3, 84},
                    ColourCase{3, 3, 169}, ColourCase{2, 254, 1}, ColourCase{2, 255, 0},
                    ColourCase{10000000, 10000000, 253}, ColourCase{2147483647, 2147483647, 253}));

TEST_P(EscapeColour, QuickDivisionAgrees) {
  EXPECT_EQ(fractal::escape_colour_quick(GetParam().n, GetParam().iterations), GetParam().colour);
}

// The division of doubles against the integers' wherever the quotient is a
// whole number or just below one: every n for small depths, and about each
// step of the colour for large ones, up to the largest depth.
TEST(EscapeColour, QuickDivisionAgreesAtEveryStep) {
  for (const int iterations : {1, 2, 3, 7, 100, 127, 254, 255, 508, 1000, 20000, 65535}) {
    for (int n = 1; n <= iterations; ++n) {
      ASSERT_EQ(fractal::escape_colour_quick(n, iterations), fractal::escape_colour(n, iterations))
          << n << " of " << iterations;
    }
  }
  for (const int iterations : {1 << 30, 2147483646, 2147483647, 1999999999, 254 * 8454000}) {
    for (int c = 0; c <= 254; ++c) {
      // The first n of colour c, and its neighbours.
      const auto at = static_cast<std::int64_t>(c) * iterations / 254 + 1;
      for (std::int64_t n = at - 2; n <= at + 2; ++n) {
        if (n < 1 || n > iterations) continue;
        ASSERT_EQ(fractal::escape_colour_quick(static_cast<int>(n), iterations),
                  fractal::escape_colour(static_cast<int>(n), iterations))
            << n << " of " << iterations;
      }
    }
  }
}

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

TEST(EscapeTimePlain, AnEscapedPointKeepsTheColourOfItsFirstEscape) {
  // c = 2: z = 2, 6, 38 (escaped at n = 2). Later iterations do not mark it
  // again, so the colour stays that of n = 2 of the run, never a later one.
  EXPECT_EQ(run_plain({2.0}, {0.0}, 100)(1, 1), std::log(2.0));
  EXPECT_EQ(run_plain({2.0}, {0.0}, 2)(1, 1), std::log(127.0));
  EXPECT_EQ(run_plain({2.0}, {0.0}, 1)(1, 1), std::log(255.0));  // not escaped yet
}

// A progress stream that looks on from outside the FILE: fully buffered with a
// buffer far larger than all the text, so bytes reach write() only when the
// kernel flushes. At each arrival it keeps the text received so far and any
// element of logfractal that already holds the colour of an iteration whose
// line has not yet arrived in full: that iteration's work began before its
// line was flushed.
struct ProgressProbe {
  const RealMatrix* logfractal = nullptr;
  int iterations = 0;
  std::string text;
  std::vector<std::string> arrivals;  // the text as it stood after each write
  std::vector<std::string> early_marks;
};

ssize_t probe_write(void* cookie, const char* buf, std::size_t size) {
  auto& probe = *static_cast<ProgressProbe*>(cookie);
  probe.text.append(buf, size);
  probe.arrivals.push_back(probe.text);
  // The newest line, complete or not, is that of iteration n.
  const auto lines = std::count(probe.text.begin(), probe.text.end(), '\n');
  const int n = static_cast<int>(lines) + (probe.text.ends_with('\n') ? 0 : 1);
  const RealMatrix& m = *probe.logfractal;
  for (int later = n; later <= probe.iterations; ++later) {
    const double mark =
        std::log(static_cast<double>(fractal::escape_colour(later, probe.iterations)));
    for (std::size_t k = 0; k < m.size(); ++k) {
      if (m.data()[k] == mark) {
        probe.early_marks.push_back("element " + std::to_string(k) + " holds iteration " +
                                    std::to_string(later) + "'s colour when line " +
                                    std::to_string(n) + " arrives");
      }
    }
  }
  return static_cast<ssize_t>(size);
}

using Kernel = void (*)(const RealMatrix&, const RealMatrix&, int, double, std::FILE*, RealMatrix&);

struct KernelCase {
  const char* name;
  Kernel run;
};

void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }

class Progress : public testing::TestWithParam<KernelCase> {};

TEST_P(Progress, EachLineIsFlushedBeforeItsIterationsWork) {
  // One row of parameters escaping, by hand, at iterations 1 ... 5: |20| > 10
  // at once; 2 -> 6 -> 38; 1 -> 2 -> 5 -> 26; 0.7 -> 1.19 -> 2.1161 -> 5.18
  // -> 27.5; 0.5 -> 0.75 -> 1.0625 -> 1.629 -> 3.153 -> 10.44; and 0, which
  // stays. Six iterations, so the last line has no escapes of its own.
  const std::vector<double> cs = {20.0, 2.0, 1.0, 0.7, 0.5, 0.0};
  const int cols = static_cast<int>(cs.size());
  const int iterations = 6;
  RealMatrix x(1, cols);
  RealMatrix y(1, cols);
  RealMatrix logfractal(1, cols);
  for (int j = 1; j <= cols; ++j) {
    x(1, j) = cs[j - 1];
    y(1, j) = 0.0;
    logfractal(1, j) = 42.0;
  }

  ProgressProbe probe;
  probe.logfractal = &logfractal;
  probe.iterations = iterations;
  std::FILE* f = fopencookie(&probe, "w", {nullptr, probe_write, nullptr, nullptr});
  ASSERT_NE(f, nullptr);
  std::vector<char> buffer(1 << 16);
  ASSERT_EQ(std::setvbuf(f, buffer.data(), _IOFBF, buffer.size()), 0);

  GetParam().run(x, y, iterations, fractal::escape_radius, f, logfractal);

  // Still open: whatever has arrived was flushed by the kernel.
  std::string want;
  for (int n = 1; n <= iterations; ++n) {
    want += "Iteration " + std::to_string(n) + "\n";
    EXPECT_NE(std::find(probe.arrivals.begin(), probe.arrivals.end(), want), probe.arrivals.end())
        << "no flush right after line " << n;
  }
  EXPECT_EQ(probe.text, want);
  EXPECT_EQ(probe.early_marks, std::vector<std::string>{});
  std::fclose(f);

  // Colours (n - 1) * 254 / 6 of iterations 1 ... 5: the row has a mark the
  // probe could have found early for every iteration but the last.
  const std::vector<double> colours = {0.0, 42.0, 84.0, 127.0, 169.0, 255.0};
  for (int j = 1; j <= cols; ++j) EXPECT_EQ(logfractal(1, j), std::log(colours[j - 1])) << j;
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, Progress,
    testing::Values(
        KernelCase{"plain", fractal::escape_time_plain},
        KernelCase{"fast_scalar",
                   [](const RealMatrix& x, const RealMatrix& y, int it, double r, std::FILE* f,
                      RealMatrix& out) {
                     fractal::escape_time_fast(fractal::KernelPath::scalar, x, y, it, r, f, out);
                   }},
        KernelCase{"fast_sse2",
                   [](const RealMatrix& x, const RealMatrix& y, int it, double r, std::FILE* f,
                      RealMatrix& out) {
                     fractal::escape_time_fast(fractal::KernelPath::sse2, x, y, it, r, f, out);
                   }},
        KernelCase{"fast_widest",
                   [](const RealMatrix& x, const RealMatrix& y, int it, double r, std::FILE* f,
                      RealMatrix& out) { fractal::escape_time_fast(x, y, it, r, f, out); }}),
    gridkit::test::name_by(&KernelCase::name));

// Values of single points worked by hand: the plain rule gives them, and the
// fast kernel on every path gives the plain rule's bits.
struct ValueCase {
  const char* name;
  double x, y;  // the point
  std::optional<std::complex<double>> julia;
  fractal::ValueKind kind;
  int iterations;
  double radius;
  double want;  // NaN: never escaped
};

class PointValues : public testing::TestWithParam<ValueCase> {};

TEST_P(PointValues, AreWorkedByHandOnThePlainAndEveryFastPath) {
  const ValueCase& c = GetParam();
  RealMatrix x(1, 1);
  RealMatrix y(1, 1);
  x(1, 1) = c.x;
  y(1, 1) = c.y;
  RealMatrix plain(1, 1);
  const fractal::EscapeRule rule{c.kind, c.julia};
  fractal::escape_values_plain(x, y, c.iterations, c.radius, rule, nullptr, plain);
  if (std::isnan(c.want)) {
    EXPECT_TRUE(std::isnan(plain(1, 1))) << plain(1, 1);
  } else {
    EXPECT_NEAR(plain(1, 1), c.want, 1e-14);
  }
  std::vector<fractal::KernelPath> paths = {fractal::KernelPath::scalar, fractal::KernelPath::sse2};
  if (__builtin_cpu_supports("avx2")) paths.push_back(fractal::KernelPath::avx2);
  for (const fractal::KernelPath path : paths) {
    RealMatrix fast(1, 1);
    fractal::escape_values_fast(path, x, y, c.iterations, c.radius, rule, nullptr, fast);
    EXPECT_EQ(std::memcmp(&fast(1, 1), &plain(1, 1), sizeof(double)), 0)
        << "path " << static_cast<int>(path) << ": " << fast(1, 1) << " against " << plain(1, 1);
  }
}

using fractal::ValueKind;
// c = 2: z = 2, 6, 38, out of radius 10 at n = 2 with |z| = 38, so the
// smooth value is 2 - log2(ln 38 / ln 10) = 1.34027... c = 20 is out at once:
// 1 - log2(ln 20 / ln 10). Julia sets: of c = 0, z = 2, 4, 16, out at n = 2;
// of c = 1, z = 3, 10 (on the radius, so still inside), 101, out at n = 2;
// of c = -2, z = 0, -2, 2, 2, ... never.
INSTANTIATE_TEST_SUITE_P(
    Cases, PointValues,
    testing::Values(
        ValueCase{"count_two", 2.0, 0.0, std::nullopt, ValueKind::count, 100, 10.0, 2.0},
        ValueCase{"smooth_two", 2.0, 0.0, std::nullopt, ValueKind::smooth, 100, 10.0,
                  1.3402730526546462},
        ValueCase{"count_at_once", 20.0, 0.0, std::nullopt, ValueKind::count, 100, 10.0, 1.0},
        ValueCase{"smooth_at_once", 20.0, 0.0, std::nullopt, ValueKind::smooth, 100, 10.0,
                  0.6203457757638036},
        ValueCase{"count_bounded", -1.0, 0.0, std::nullopt, ValueKind::count, 100, 10.0, 0.0},
        ValueCase{"smooth_bounded", -1.0, 0.0, std::nullopt, ValueKind::smooth, 100, 10.0, NAN},
        ValueCase{"count_not_yet", 2.0, 0.0, std::nullopt, ValueKind::count, 1, 10.0, 0.0},
        ValueCase{"smooth_not_yet", 2.0, 0.0, std::nullopt, ValueKind::smooth, 1, 10.0, NAN},
        ValueCase{"classic_two", 2.0, 0.0, std::nullopt, ValueKind::classic, 100, 10.0,
                  std::log(2.0)},
        ValueCase{"julia_zero_smooth", 2.0, 0.0, std::complex<double>(0.0, 0.0), ValueKind::smooth,
                  100, 10.0, 1.7320208456446196},
        ValueCase{"julia_one_on_the_radius", 3.0, 0.0, std::complex<double>(1.0, 0.0),
                  ValueKind::count, 100, 10.0, 2.0},
        ValueCase{"julia_one_smooth", 3.0, 0.0, std::complex<double>(1.0, 0.0), ValueKind::smooth,
                  100, 10.0, 0.9968861505536892},
        ValueCase{"julia_minus_two_bounded", 0.0, 0.0, std::complex<double>(-2.0, 0.0),
                  ValueKind::count, 100, 10.0, 0.0},
        ValueCase{"julia_classic", 2.0, 0.0, std::complex<double>(0.0, 0.0), ValueKind::classic,
                  100, 10.0, std::log(2.0)}),
    gridkit::test::name_by(&ValueCase::name));

}  // namespace
