// Internal: the pieces every path of escape_time_fast shares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "escape_time.hpp"

namespace fractal::detail {

// The points still inside the radius, in structure-of-arrays form: iterate
// (zr, zi), parameter (cr, ci) and position in the grid. Each pass rewrites
// the survivors to the front, in place; the storage holds every grid point.
struct ActiveList {
  double* zr;
  double* zi;
  double* cr;
  double* ci;
  std::uint32_t* index;
  std::size_t count;
};

// What one pass needs besides the list: the test, the logarithm written for a
// point escaping in this iteration, that of a point never escaping, and the
// output grid.
struct Pass {
  EscapeTest test;
  double mark;
  double unmarked;
  double* logfractal;
};

// Stores grid point k, iterate (p, q) and parameter (u, v), at list position w
// and moves w on.
inline void keep(ActiveList& list, std::size_t& w, double p, double q, double u, double v,
                 std::uint32_t k) noexcept {
  list.zr[w] = p;
  list.zi[w] = q;
  list.cr[w] = u;
  list.ci[w] = v;
  list.index[w] = k;
  ++w;
}

// A point whose new iterate is (p, q): kept at position w when inside, marked
// when outside, dropped (and left unmarked) when neither.
inline void settle(const Pass& pass, double p, double q, double u, double v, std::uint32_t k,
                   ActiveList& list, std::size_t& w) noexcept {
  switch (pass.test.classify(p, q)) {
    case Escape::inside:
      keep(list, w, p, q, u, v, k);
      break;
    case Escape::outside:
      pass.logfractal[k] = pass.mark;
      break;
    case Escape::neither:
      break;
  }
}

// The first iterations run over the grid itself: iteration n <= grid_depth
// recomputes z_1 ... z_(n-1) from c (the same operations give the same bits)
// rather than keeping them, and only iteration grid_depth fills the list, when
// fewer points remain: the list touches less memory than the grid would.
inline constexpr int grid_depth = 3;

// Iteration n <= grid_depth for grid point k with parameter (u, v). A point
// found settled at an earlier step was settled by that iteration and is left
// alone; at step n it is marked when outside and, when `fill`, kept in the
// list at position w when inside. Iteration 1 first writes every point's
// logarithm as unmarked, so that the grid is complete from then on.
inline void grid_point(const Pass& pass, int n, bool fill, double u, double v, std::uint32_t k,
                       ActiveList& list, std::size_t& w) noexcept {
  if (n == 1) pass.logfractal[k] = pass.unmarked;
  double p = u;
  double q = v;
  Escape e = pass.test.classify(p, q);  // z = c: decides iteration 1's update
  for (int m = 1; m <= n; ++m) {
    if (e != Escape::inside) {
      if (m == 1 && n == 1 && e == Escape::outside) pass.logfractal[k] = pass.mark;
      return;
    }
    const double np = u + (p * p - q * q);
    const double nq = v + (p * q + p * q);
    p = np;
    q = nq;
    e = pass.test.classify(p, q);
  }
  if (e == Escape::outside) {
    pass.logfractal[k] = pass.mark;
  } else if (e == Escape::inside && fill) {
    keep(list, w, p, q, u, v, k);
  }
}

// Iterations after grid_depth for list entry r (r >= w).
inline void next_point(const Pass& pass, std::size_t r, ActiveList& list, std::size_t& w) noexcept {
  const double p = list.zr[r];
  const double q = list.zi[r];
  const double u = list.cr[r];
  const double v = list.ci[r];
  settle(pass, u + (p * p - q * q), v + (p * q + p * q), u, v, list.index[r], list, w);
}

// One iteration's work on each path: grid_pass_* runs iteration n <=
// grid_depth over the grid (points entries of x and y), filling the list when
// `fill`, step_* advances the list's count entries; both return the new count.
// Taken by value so that the compiler knows no store into the list or the
// grid changes them.
std::size_t grid_pass_scalar(Pass pass, int n, bool fill, const double* x, const double* y,
                             std::size_t points, ActiveList list) noexcept;
std::size_t step_scalar(Pass pass, ActiveList list) noexcept;
std::size_t grid_pass_sse2(Pass pass, int n, bool fill, const double* x, const double* y,
                           std::size_t points, ActiveList list) noexcept;
std::size_t step_sse2(Pass pass, ActiveList list) noexcept;
std::size_t grid_pass_avx2(Pass pass, int n, bool fill, const double* x, const double* y,
                           std::size_t points, ActiveList list) noexcept;
std::size_t step_avx2(Pass pass, ActiveList list) noexcept;

}  // namespace fractal::detail
