// Internal: what the tile engine hands to the pass functions of a kernel path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "escape_bound.hpp"

namespace fractal::detail {

// The points of one tile still inside the radius, in structure-of-arrays
// form: iterate (zr, zi), parameter (cr, ci) and position in the tile. Each
// pass rewrites the survivors to the front, in place.
struct ActiveList {
  double* zr;
  double* zi;
  double* cr;
  double* ci;
  std::uint32_t* index;
  std::size_t count;
};

// What a pass needs besides the list: the test, the run's number of
// iterations (a point escaping at iteration n takes escape_colour(n,
// iterations)) and the tile's colours.
struct Pass {
  EscapeTest test;
  int iterations;
  std::uint8_t* colour;
};

// The two passes of one kernel path:
//  - fill(pass, cr, ci, points, list): the start of iteration 1 for the
//    tile's `points` parameters (cr[k], ci[k]), z = c. Sets every colour to
//    255 (never escaped), then gives the colour of iteration 1 to each point
//    whose c is already outside the radius, and stores each point inside in
//    the list from position 0. Returns the number stored.
//  - step(pass, first, last, list): iterations first ... last (1 <= first
//    <= last <= pass.iterations) for the list's count entries, whose
//    iterates are those of iteration first - 1. A point whose iterate leaves
//    the radius at iteration n takes its colour and leaves the list; one
//    whose iterate turns NaN leaves unmarked; those inside after iteration
//    last move to the front, in any order. Returns their number.
// The arguments are taken by value so that the compiler knows no store into
// the list or the colours changes them. Neither allocates.
struct PathPasses {
  std::size_t (*fill)(Pass pass, const double* cr, const double* ci, std::size_t points,
                      ActiveList list) noexcept;
  std::size_t (*step)(Pass pass, int first, int last, ActiveList list) noexcept;
};

extern const PathPasses scalar_passes;  // kernel_scalar.cpp
extern const PathPasses sse2_passes;    // kernel_sse2.cpp
extern const PathPasses avx2_passes;    // kernel_avx2.cpp; only on CPUs with AVX2

}  // namespace fractal::detail
