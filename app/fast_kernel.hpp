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

// A point whose new iterate is (p, q): kept at position w when inside, marked
// when outside, dropped (and left unmarked) when neither.
inline void settle(const Pass& pass, double p, double q, double u, double v, std::uint32_t k,
                   ActiveList& list, std::size_t& w) noexcept {
  switch (pass.test.classify(p, q)) {
    case Escape::inside:
      list.zr[w] = p;
      list.zi[w] = q;
      list.cr[w] = u;
      list.ci[w] = v;
      list.index[w] = k;
      ++w;
      break;
    case Escape::outside:
      pass.logfractal[k] = pass.mark;
      break;
    case Escape::neither:
      break;
  }
}

// Iteration 1 for grid point k with parameter (u, v), z = c: the update
// applies only when c is inside. Writes the point's logarithm as unmarked
// first, so that the grid is complete after the first pass.
inline void first_point(const Pass& pass, double u, double v, std::uint32_t k, ActiveList& list,
                        std::size_t& w) noexcept {
  pass.logfractal[k] = pass.unmarked;
  switch (pass.test.classify(u, v)) {
    case Escape::inside:
      settle(pass, u + (u * u - v * v), v + (u * v + u * v), u, v, k, list, w);
      break;
    case Escape::outside:
      pass.logfractal[k] = pass.mark;
      break;
    case Escape::neither:
      break;
  }
}

// Iterations 2 and on for list entry r (r >= w).
inline void next_point(const Pass& pass, std::size_t r, ActiveList& list, std::size_t& w) noexcept {
  const double p = list.zr[r];
  const double q = list.zi[r];
  const double u = list.cr[r];
  const double v = list.ci[r];
  settle(pass, u + (p * p - q * q), v + (p * q + p * q), u, v, list.index[r], list, w);
}

// One iteration's work on each path: first_pass_* reads the grid (points
// entries of x and y) and fills the list, step_* advances the list's count
// entries; both return the new count. Taken by value so that the compiler
// knows no store into the list or the grid changes them.
std::size_t first_pass_scalar(Pass pass, const double* x, const double* y, std::size_t points,
                              ActiveList list) noexcept;
std::size_t step_scalar(Pass pass, ActiveList list) noexcept;
std::size_t first_pass_sse2(Pass pass, const double* x, const double* y, std::size_t points,
                            ActiveList list) noexcept;
std::size_t step_sse2(Pass pass, ActiveList list) noexcept;
std::size_t first_pass_avx2(Pass pass, const double* x, const double* y, std::size_t points,
                            ActiveList list) noexcept;
std::size_t step_avx2(Pass pass, ActiveList list) noexcept;

}  // namespace fractal::detail
