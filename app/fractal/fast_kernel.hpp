// Internal: what escape_time_fast hands to the pass functions of a kernel path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "escape_bound.hpp"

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

// Iterations 1 ... grid_depth run over the grid; iteration grid_depth fills
// the list and every later one steps it.
inline constexpr int grid_depth = 3;

// The two kinds of iteration of one kernel path:
//  - grid(pass, n, fill, x, y, points, list), for n <= grid_depth: iteration n
//    for the `points` grid points with parameters (x[k], y[k]). Iteration 1
//    first writes every point's logarithm as never escaping. A point escaping
//    at iteration n gets pass.mark; when `fill`, every point still inside is
//    stored in the list from position 0. Returns the number stored.
//  - step(pass, list): the next iteration for the list's count entries,
//    marking those escaping and moving those still inside to the front.
//    Returns their number.
// The arguments are taken by value so that the compiler knows no store into
// the list or the grid changes them. Neither allocates.
struct PathPasses {
  std::size_t (*grid)(Pass pass, int n, bool fill, const double* x, const double* y,
                      std::size_t points, ActiveList list) noexcept;
  std::size_t (*step)(Pass pass, ActiveList list) noexcept;
};

extern const PathPasses scalar_passes;  // kernel_scalar.cpp
extern const PathPasses sse2_passes;    // kernel_sse2.cpp
extern const PathPasses avx2_passes;    // kernel_avx2.cpp; only on CPUs with AVX2

}  // namespace fractal::detail
