// The escape-time picture of the Mandelbrot set.
#pragma once

#include <cstdio>

#include "gridkit/types.hpp"

namespace fractal {

// The program's fixed window and sampling.
inline constexpr int grid_points = 1000;
inline constexpr int max_iterations = 100;
inline constexpr double escape_radius = 10.0;
inline constexpr double x_min = -2.68;
inline constexpr double x_max = 1.32;
inline constexpr double y_min = -1.5;
inline constexpr double y_max = 1.5;

// Colour of a point whose iterate first exceeds the radius at iteration n
// (1 <= n <= 100): (n - 1) * 254 / 100, truncating. Points that never escape
// keep 255.
constexpr int escape_colour(int n) noexcept { return (n - 1) * 254 / 100; }
inline constexpr int never_escaped = 255;

// The reference computation, exactly as the algorithm reads: c = x + i*y,
// z = c, then for n = 1 ... iterations an update pass (z <- z*z + c where
// hypot(z) <= radius, each operation rounded separately) and a marking pass
// (colour n where hypot(z) > radius and the point is still unmarked), every
// pass column by column. Before iteration n's passes, writes "Iteration n" and
// a newline to `progress` and flushes it (nothing when progress is nullptr).
// On return logfractal(i, j) = ln(colour of point (i, j)).
//
// x, y and logfractal must be set and of one shape; iterations <= 100 so that
// colours stay below 255. Allocates its work grids before the first iteration
// and nothing inside the loop; throws std::bad_alloc when they cannot be had.
void escape_time_plain(const gridkit::RealMatrix& x, const gridkit::RealMatrix& y, int iterations,
                       double radius, std::FILE* progress, gridkit::RealMatrix& logfractal);

// The escape test of both passes, hypot(p, q) against a radius, answered
// from s = p*p + q*q where that is provably the same answer and from the C
// library's hypot where it might not be (see escape_bound.cpp for the bound).
enum class Escape {
  inside,   // hypot(p, q) <= radius: the update pass applies
  outside,  // hypot(p, q) > radius: the marking pass applies
  neither,  // hypot(p, q) is NaN: the point is frozen and never marked
};

class EscapeTest {
 public:
  // Any radius; outside [2^-400, 2^400] (or NaN) every answer comes from hypot.
  explicit EscapeTest(double radius) noexcept;

  // The class of (p, q), for every pair of doubles exactly as hypot decides.
  [[nodiscard]] Escape classify(double p, double q) const noexcept {
    const double s = p * p + q * q;
    if (s < inside_below_) return Escape::inside;
    if (s > outside_above_) return Escape::outside;
    return classify_by_hypot(p, q);
  }
  // s = p*p + q*q below this proves hypot(p, q) <= radius; above
  // outside_above() it proves hypot(p, q) > radius.
  [[nodiscard]] double inside_below() const noexcept { return inside_below_; }
  [[nodiscard]] double outside_above() const noexcept { return outside_above_; }

 private:
  // The answer from hypot alone.
  [[nodiscard]] Escape classify_by_hypot(double p, double q) const noexcept;

  double radius_;
  double inside_below_;
  double outside_above_;
};

// Instruction sets the fast kernel can run on; every path gives results bit
// for bit equal to escape_time_plain. scalar and sse2 run on every x86-64
// CPU, avx2 only on those with AVX2.
enum class KernelPath { scalar, sse2, avx2 };

// The same computation, progress lines and result as escape_time_plain, with
// the same preconditions, but the first iterations run over the grid
// recomputing their few earlier iterates, and later ones visit only the points
// still inside the radius (kept in a compacted list); the escape test takes
// its cheap form where that is proven exact. Each "Iteration n" line is still
// written and flushed before iteration n's work. logfractal must be another
// matrix than x and y (the first iterations read them again). Reserves its
// work arrays (36 bytes per point, touched only for the points the list
// holds) before the first iteration and allocates nothing inside the loop;
// throws std::bad_alloc when they cannot be had.
// x must have fewer than 2^32 points (std::length_error otherwise) and `path`
// must run on this CPU.
void escape_time_fast(KernelPath path, const gridkit::RealMatrix& x, const gridkit::RealMatrix& y,
                      int iterations, double radius, std::FILE* progress,
                      gridkit::RealMatrix& logfractal);

// escape_time_fast on the widest path this CPU runs (avx2, else sse2).
void escape_time_fast(const gridkit::RealMatrix& x, const gridkit::RealMatrix& y, int iterations,
                      double radius, std::FILE* progress, gridkit::RealMatrix& logfractal);

// The whole program run in the current directory: builds the window, runs the
// computation with progress on standard output, prints " Saving...", writes
// "fractal_ft.dat" then "coord_ft.dat". Returns the exit status (0); failures
// end the process with a diagnostic.
int run();

}  // namespace fractal
