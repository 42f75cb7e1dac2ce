// Every kernel path's fill and list step, driven round by round, against the
// plain kernel's rule followed point by point: after each round the same
// colours (and, for the passes that record escapes, the same iteration and
// modulus of every escape), and a list holding the points still inside with
// the same iterates, bit for bit, but for those whose orbit has already come
// back to an earlier iterate; for Julia sets as for the Mandelbrot set. Hand-made lists put lanes
// that leave at different iterations, iterates in the band about the radius and round ends inside
// one group; random windows, radii, depths and rounds cover the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "escape_bound.hpp"
#include "escape_time.hpp"
#include "fast_kernel.hpp"
#include "gridkit/mesh.hpp"

namespace {

using fractal::detail::ActiveList;
using fractal::detail::PathPasses;

struct Path {
  const char* name;
  const PathPasses* passes;
};

std::vector<Path> paths() {
  std::vector<Path> all = {{"scalar", &fractal::detail::scalar_passes},
                           {"sse2", &fractal::detail::sse2_passes}};
  if (fractal::path_runs(fractal::KernelPath::avx2)) {
    all.push_back({"avx2", &fractal::detail::avx2_passes});
  }
  if (fractal::path_runs(fractal::KernelPath::avx512)) {
    all.push_back({"avx512", &fractal::detail::avx512_passes});
  }
  return all;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The plain kernel's rule for one point: z = the point, c = the point or the
// Julia parameter, then for n = 1, 2, ... an update where hypot(z) <= radius
// and the colour of n where hypot(z) > radius first holds, with n and
// hypot(z) then.
struct Reference {
  double u, v, p, q;
  int colour = 255;
  std::uint32_t n = 0;
  double modulus = 0.0;
  void mark(int m, int iterations, double radius) {
    const double h = std::hypot(p, q);
    if (colour == 255 && h > radius) {
      colour = fractal::escape_colour(m, iterations);
      n = static_cast<std::uint32_t>(m);
      modulus = h;
    }
  }
  void advance(int m, int iterations, double radius) {
    if (std::hypot(p, q) <= radius) {
      const double np = u + (p * p - q * q);
      q = v + (p * q + p * q);
      p = np;
    }
    mark(m, iterations, radius);
  }
};

// The first iteration n at which the plain rule's iterate of the point
// equals (==) one of its earlier ones while inside the radius, or INT_MAX:
// from there on its orbit repeats, and the step may drop it.
int first_repeat(double u, double v, double p, double q, int iterations, double radius) {
  std::map<std::pair<double, double>, int> seen{{{p, q}, 0}};
  for (int n = 1; n <= iterations && std::hypot(p, q) <= radius; ++n) {
    const double np = u + (p * p - q * q);
    q = v + (p * q + p * q);
    p = np;
    if (std::hypot(p, q) <= radius && !seen.emplace(std::pair(p, q), n).second) return n;
  }
  return INT_MAX;
}

// Which passes run: the plain colours, or the recording of escapes too; the
// Mandelbrot set, or the Julia set of a parameter.
struct Mode {
  bool record = false;
  std::optional<std::complex<double>> julia;
};

// What the recording passes keep of each escape.
struct Escapes {
  std::vector<std::uint32_t> iteration;
  std::vector<double> modulus;
};

// The colours and the list after iteration n against the reference, where
// repeat[k] is point k's first_repeat. Returns the number of points inside
// but left out of the list because their orbit repeats.
std::size_t expect_state(const std::vector<Reference>& ref, const std::vector<int>& repeat,
                         const std::vector<std::uint8_t>& colour, const Escapes* escapes,
                         const ActiveList& list, double radius, int n) {
  SCOPED_TRACE("after iteration " + std::to_string(n));
  const std::size_t points = ref.size();
  std::map<std::uint32_t, std::size_t> at;  // tile point -> list position
  for (std::size_t e = 0; e < list.count; ++e) {
    EXPECT_LT(list.index[e], points);
    EXPECT_TRUE(at.emplace(list.index[e], e).second) << "point " << list.index[e] << " twice";
  }
  std::size_t dropped = 0;
  for (std::size_t k = 0; k < points; ++k) {
    const Reference& r = ref[k];
    EXPECT_EQ(colour[k], r.colour) << "point " << k << ", c = (" << r.u << ", " << r.v << ")";
    if (escapes != nullptr && r.colour != 255) {
      EXPECT_EQ(escapes->iteration[k], r.n) << "point " << k;
      EXPECT_TRUE(same_bits(escapes->modulus[k], r.modulus))
          << "point " << k << ": modulus " << escapes->modulus[k] << " against " << r.modulus;
    }
    const bool inside = std::hypot(r.p, r.q) <= radius;
    const auto it = at.find(static_cast<std::uint32_t>(k));
    if (inside && it == at.end()) {
      EXPECT_LE(repeat[k], n) << "point " << k << " dropped, its orbit not repeating yet";
      ++dropped;
      continue;
    }
    EXPECT_EQ(it != at.end(), inside) << "point " << k;
    if (!inside) continue;
    const std::size_t e = it->second;
    EXPECT_TRUE(same_bits(list.zr[e], r.p) && same_bits(list.zi[e], r.q))
        << "point " << k << ": (" << list.zr[e] << ", " << list.zi[e] << ") against (" << r.p
        << ", " << r.q << ")";
    EXPECT_TRUE(same_bits(list.cr[e], r.u) && same_bits(list.ci[e], r.v)) << "point " << k;
    if (::testing::Test::HasFailure()) break;
  }
  return dropped;
}

// Runs `path` in `mode` on the points (cr[k], ci[k]): the fill, then rounds
// of the given lengths, checking colours, escapes and list after each.
// Returns the points dropped for repeating by the end of the last round.
std::size_t expect_rounds_match(const Path& path, const Mode& mode, const std::vector<double>& cr,
                                const std::vector<double>& ci, const std::vector<int>& repeat,
                                int iterations, double radius, const std::vector<int>& rounds) {
  SCOPED_TRACE(std::string(path.name) + (mode.record ? " recording" : "") +
               (mode.julia ? " julia" : ""));
  const std::size_t points = cr.size();
  std::vector<double> zr(points), zi(points), lr(points), li(points);
  std::vector<std::uint32_t> index(points);
  std::vector<std::uint8_t> colour(points);
  Escapes escapes{std::vector<std::uint32_t>(points), std::vector<double>(points)};
  ActiveList list{zr.data(), zi.data(), lr.data(), li.data(), index.data(), 0};
  fractal::detail::Pass pass{fractal::EscapeTest(radius), iterations, colour.data()};
  if (mode.record) {
    pass.iteration = escapes.iteration.data();
    pass.modulus = escapes.modulus.data();
  }
  if (mode.julia) {
    pass.julia = true;
    pass.c_re = mode.julia->real();
    pass.c_im = mode.julia->imag();
  }
  const auto fill = mode.record ? path.passes->fill_recording : path.passes->fill;
  const auto step = mode.record ? path.passes->step_recording : path.passes->step;
  list.count = fill(pass, cr.data(), ci.data(), points, list);
  // The fill makes iteration 1's first test: a point outside takes its colour.
  std::vector<Reference> ref(points);
  for (std::size_t k = 0; k < points; ++k) {
    ref[k] = {mode.julia ? mode.julia->real() : cr[k], mode.julia ? mode.julia->imag() : ci[k],
              cr[k], ci[k]};
    ref[k].mark(1, iterations, radius);
  }
  const Escapes* const recorded = mode.record ? &escapes : nullptr;
  std::size_t dropped = expect_state(ref, repeat, colour, recorded, list, radius, 0);
  int n = 0;
  for (const int length : rounds) {
    if (::testing::Test::HasFailure()) return dropped;
    list.count = step(pass, n + 1, n + length, list);
    for (int m = n + 1; m <= n + length; ++m) {
      for (Reference& r : ref) r.advance(m, iterations, radius);
    }
    n += length;
    dropped = expect_state(ref, repeat, colour, recorded, list, radius, n);
  }
  return dropped;
}

// The same on every path this CPU runs, with and without recording, for the
// Mandelbrot set or the Julia set of `julia`. Returns the fewest points any
// of them dropped for repeating.
std::size_t expect_all_paths_match(const std::vector<double>& cr, const std::vector<double>& ci,
                                   int iterations, double radius, const std::vector<int>& rounds,
                                   std::optional<std::complex<double>> julia = std::nullopt) {
  std::vector<int> repeat(cr.size());
  for (std::size_t k = 0; k < cr.size(); ++k) {
    repeat[k] = first_repeat(julia ? julia->real() : cr[k], julia ? julia->imag() : ci[k], cr[k],
                             ci[k], iterations, radius);
  }
  std::size_t fewest = SIZE_MAX;
  for (const Path& path : paths()) {
    for (const bool record : {false, true}) {
      fewest = std::min(fewest, expect_rounds_match(path, Mode{record, julia}, cr, ci, repeat,
                                                    iterations, radius, rounds));
      if (::testing::Test::HasFailure()) return fewest;
    }
  }
  return fewest;
}

// A list that stays mostly inside for ever (points of the main cardioid, so
// that the step soon holds its vectors in registers), with `special` points
// spread through it one every `gap` entries.
void mix(const std::vector<double>& su, const std::vector<double>& sv, std::size_t gap,
         std::vector<double>& cr, std::vector<double>& ci) {
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> d(-0.2, 0.2);
  for (std::size_t s = 0; s < su.size(); ++s) {
    for (std::size_t i = 0; i + 1 < gap; ++i) {
      cr.push_back(d(gen));
      ci.push_back(d(gen));
    }
    cr.push_back(su[s]);
    ci.push_back(sv[s]);
  }
  for (int i = 0; i < 37; ++i) {
    cr.push_back(d(gen));
    ci.push_back(d(gen));
  }
}

// Points c = 1/4 + e on the real axis escape after about pi / sqrt(e)
// iterations: a spread of e gives escapes at many different iterations,
// neighbours in one vector and one group leaving apart.
TEST(KernelBody, LanesLeavingAtDifferentIterationsInOneGroup) {
  std::vector<double> su;
  std::vector<double> sv;
  for (int i = 0; i < 120; ++i) {
    su.push_back(0.25 + std::pow(3.1 / (6.0 + i), 2.0));
    sv.push_back(i % 3 == 0 ? 0.0 : 1e-3 * i);
  }
  for (const std::size_t gap : {1, 2, 3, 7}) {
    SCOPED_TRACE("every " + std::to_string(gap));
    std::vector<double> cr;
    std::vector<double> ci;
    mix(su, sv, gap, cr, ci);
    expect_all_paths_match(cr, ci, 400, 10.0, {400});
    expect_all_paths_match(cr, ci, 400, 10.0, {5, 90, 33, 1, 271});
  }
}

// The iteration at which c = (u, 0) first leaves radius 10, by the plain
// rule, or 0.
int escape_iteration(double u, int iterations) {
  double p = u;
  double q = 0.0;
  for (int n = 1; n <= iterations; ++n) {
    const double np = u + (p * p - q * q);
    q = 0.0 + (p * q + p * q);
    p = np;
    if (std::hypot(p, q) > 10.0) return n;
  }
  return 0;
}

// Points that escape exactly at a round's last iteration, at its first and
// at odd iterations between, and lists shorter than a group, so that lanes
// run empty once the list has no more entries: lists of 1 to 40 such
// points alone, and the whole set among cardioid points.
TEST(KernelBody, EscapesAtRoundEndsAndShortLists) {
  std::vector<double> su;
  std::vector<int> at;
  for (int i = 0; i < 160; ++i) {
    su.push_back(0.25 + std::pow(3.1 / (4.0 + 2.4 * i), 2.0));
    at.push_back(escape_iteration(su.back(), 400));
  }
  // Rounds long enough to be held in registers, each ending where a point
  // escapes.
  std::vector<int> ends(at.begin(), at.end());
  std::sort(ends.begin(), ends.end());
  std::vector<int> rounds;
  int n = 0;
  for (const int e : ends) {
    if (e - n < 40) continue;
    rounds.push_back(e - n);
    n = e;
  }
  rounds.push_back(400 - n);
  ASSERT_GT(rounds.size(), 5U);
  int odd = 0;
  for (const int a : at) odd += a % 2;
  EXPECT_GT(odd, 40) << "too few points escaping at odd iterations";
  for (const std::size_t count : {1, 2, 3, 5, 8, 9, 16, 17, 31, 33, 40}) {
    SCOPED_TRACE(std::to_string(count) + " points alone");
    const std::vector<double> cr(su.begin() + 37, su.begin() + 37 + static_cast<long>(count));
    const std::vector<double> ci(count, 0.0);
    expect_all_paths_match(cr, ci, 400, 10.0, {400});
    expect_all_paths_match(cr, ci, 400, 10.0, rounds);
  }
  std::vector<double> cr;
  std::vector<double> ci;
  mix(su, std::vector<double>(su.size(), 0.0), 3, cr, ci);
  expect_all_paths_match(cr, ci, 400, 10.0, rounds);
}

// Real parameters above 1/4 whose m-th iterate lies on the radius, found by
// bisection (z_m grows with c there), and their neighbours: iterates in the
// band where only hypot decides, many iterations into a round, beside lanes
// that go on.
TEST(KernelBody, IteratesInTheBandMidRound) {
  const fractal::EscapeTest test(10.0);
  std::vector<double> su;
  std::vector<double> sv;
  int in_band = 0;
  for (int m = 6; m <= 60; m += 3) {
    const auto iterate = [m](double c) {
      double z = c;
      for (int i = 0; i < m; ++i) z = c + (z * z - 0.0 * 0.0);
      return z;
    };
    double lo = 0.25;
    double hi = 2.0;
    for (int i = 0; i < 200; ++i) {
      const double mid = 0.5 * (lo + hi);
      (iterate(mid) > 10.0 ? hi : lo) = mid;
    }
    double t = lo;
    for (int i = 0; i < 3; ++i) t = std::nextafter(t, 0.0);
    for (int i = 0; i < 7; ++i, t = std::nextafter(t, 1.0)) {
      su.push_back(t);
      sv.push_back(0.0);
      const double z = iterate(t);
      in_band += z * z >= test.inside_below() && z * z <= test.outside_above();
    }
  }
  EXPECT_GT(in_band, 30) << "too few iterates reach the band";
  std::vector<double> cr;
  std::vector<double> ci;
  mix(su, sv, 5, cr, ci);
  expect_all_paths_match(cr, ci, 100, 10.0, {100});
  expect_all_paths_match(cr, ci, 100, 10.0, {7, 40, 53});
}

// Rounds ending while the lanes of a group hold points taken at different
// iterations: many short and long rounds over a list whose escapes free and
// refill lanes throughout, its length no multiple of any group.
TEST(KernelBody, RoundsEndingMidGroup) {
  std::vector<double> su;
  std::vector<double> sv;
  for (int i = 0; i < 61; ++i) {
    su.push_back(0.25 + std::pow(3.1 / (3.0 + 1.7 * i), 2.0));
    sv.push_back(0.0);
  }
  std::vector<double> cr;
  std::vector<double> ci;
  mix(su, sv, 4, cr, ci);
  expect_all_paths_match(cr, ci, 300, 10.0, {1, 1, 2, 40, 33, 64, 35, 1, 77, 46});
  expect_all_paths_match(cr, ci, 300, 10.0, {299, 1});
}

// Points whose orbits end in cycles found early and late, short and long
// (their first repeat, by the rule: (0.3, 0.5) at 669 into a cycle of 16,
// (-0.5, 0.55) at 155 into one of 5, (-1.3, 0) at 72 into one of 4,
// (-0.12, 0.75) at 36 into one of 3, (-1, 0) at 2 into one of 2, (0.24, 0) at
// 151 into a fixed point) and their neighbours a few units away, among
// cardioid points and points escaping at many iterations: rounds that end in
// the middle of their cycles, and one round for all. Every path drops the
// points of the cardioid and most of the others before the end, and only
// those whose orbit repeats.
TEST(KernelBody, RepeatingOrbitsLeaveTheListOnlyOnceTheyRepeat) {
  std::vector<double> su;
  std::vector<double> sv;
  const double cycles[][2] = {{0.3, 0.5},    {-0.5, 0.55}, {-1.3, 0.0},
                              {-0.12, 0.75}, {-1.0, 0.0},  {0.24, 0.0}};
  for (const auto& c : cycles) {
    double u = c[0];
    for (int i = 0; i < 5; ++i, u = std::nextafter(u, 1.0)) {
      su.push_back(u);
      sv.push_back(c[1]);
    }
  }
  for (int i = 0; i < 30; ++i) {
    su.push_back(0.25 + std::pow(3.1 / (2.0 + i), 2.0));
    sv.push_back(i % 2 == 0 ? 0.0 : 1e-3 * i);
  }
  std::vector<double> cr;
  std::vector<double> ci;
  mix(su, sv, 3, cr, ci);
  for (const std::vector<int>& rounds :
       {std::vector<int>{1500}, std::vector<int>{1, 2, 40, 661, 3, 300, 493},
        std::vector<int>{8, 16, 32, 64, 128, 256, 512, 484}}) {
    const std::size_t dropped = expect_all_paths_match(cr, ci, 1500, 10.0, rounds);
    if (HasFailure()) return;
    EXPECT_GT(dropped, cr.size() / 2) << "few points dropped for repeating";
  }
}

// The Julia set of the rabbit's parameter: the points of its interior about
// the origin are drawn into its cycle of 3.
TEST(KernelBody, RepeatingOrbitsOfAJuliaSetLeaveTheList) {
  const gridkit::RealVector xs = gridkit::linspace(-0.3, 0.3, 13);
  std::vector<double> cr;
  std::vector<double> ci;
  for (int i = 1; i <= 13; ++i) {
    for (int j = 1; j <= 13; ++j) {
      cr.push_back(xs(j));
      ci.push_back(xs(i) * 1.7);
    }
  }
  const std::size_t dropped =
      expect_all_paths_match(cr, ci, 600, 10.0, {3, 97, 250, 250}, std::complex(-0.12, 0.75));
  EXPECT_GT(dropped, cr.size() / 2) << "few points dropped for repeating";
}

// Random windows from the whole picture down to deep zooms, radii, depths
// and rounds.
TEST(KernelBody, RandomWindowsRadiiAndRoundsMatchThePlainRule) {
  std::mt19937_64 gen(20261221);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 40; ++trial) {
    // Every third trial a Julia set, of a parameter near the Mandelbrot
    // set's edge, over a window about the origin.
    std::optional<std::complex<double>> julia;
    if (trial % 3 == 1) julia.emplace(-1.0 + 1.3 * unit(gen), -0.8 + 1.6 * unit(gen));
    const double x = julia ? -1.5 + 3.0 * unit(gen) : -2.0 + 2.5 * unit(gen);
    const double y = -1.2 + 2.4 * unit(gen);
    const double half = std::pow(10.0, -12.0 * unit(gen)) * 1.5;
    const double radius = trial % 5 == 0 ? 10.0 : std::pow(10.0, -0.5 + 3.5 * unit(gen));
    const int iterations = 1 + static_cast<int>(unit(gen) * 500);
    const int side = 4 + static_cast<int>(unit(gen) * 16);
    std::vector<int> rounds;
    for (int left = iterations; left > 0;) {
      const int length = std::min(left, 1 + static_cast<int>(unit(gen) * unit(gen) * 150));
      rounds.push_back(length);
      left -= length;
    }
    const gridkit::RealVector xs = gridkit::linspace(x - half, x + half, side);
    const gridkit::RealVector ys = gridkit::linspace(y - half, y + half, side + 1);
    std::vector<double> cr;
    std::vector<double> ci;
    for (int i = 1; i <= side + 1; ++i) {
      for (int j = 1; j <= side; ++j) {
        cr.push_back(xs(j));
        ci.push_back(ys(i));
      }
    }
    SCOPED_TRACE("trial " + std::to_string(trial) + ": window at (" + std::to_string(x) + ", " +
                 std::to_string(y) + ") half " + std::to_string(half) + ", radius " +
                 std::to_string(radius) + ", " + std::to_string(iterations) + " iterations");
    if (julia) {
      SCOPED_TRACE("Julia set of (" + std::to_string(julia->real()) + ", " +
                   std::to_string(julia->imag()) + ")");
      expect_all_paths_match(cr, ci, iterations, radius, rounds, julia);
    } else {
      expect_all_paths_match(cr, ci, iterations, radius, rounds);
    }
    if (HasFailure()) return;
  }
}

}  // namespace
