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
// iterations)), the tile's colours and, for the passes that record escapes,
// each escaping point's iteration n and modulus hypot(z_n) (both untouched
// for the other points). With julia, every point's parameter is (c_re,
// c_im) and its own coordinates are its first iterate; without, both are the
// point's coordinates.
struct Pass {
  EscapeTest test;
  int iterations;
  std::uint8_t* colour;
  std::uint32_t* iteration = nullptr;
  double* modulus = nullptr;
  bool julia = false;
  double c_re = 0.0;
  double c_im = 0.0;
};

// The passes of one kernel path:
//  - fill(pass, cr, ci, points, list): the start of iteration 1 for the
//    tile's `points` points (cr[k], ci[k]), z = the point. Sets every colour
//    to 255 (never escaped), then gives the colour of iteration 1 to each
//    point already outside the radius, and stores each point inside in the
//    list from position 0, with its parameter (the point itself, or the
//    pass's c with julia). Returns the number stored.
//  - step(pass, first, last, list): iterations first ... last (1 <= first
//    <= last <= pass.iterations) for the list's count entries, whose
//    iterates are those of iteration first - 1. A point whose iterate leaves
//    the radius at iteration n takes its colour and leaves the list; one
//    whose iterate turns NaN, or comes back to one of its earlier values
//    (so that it never escapes), leaves unmarked; those inside after
//    iteration last move to the front, in any order. Returns their number.
//    Which repeating points leave, and when, depends on the path; every
//    result is the same.
// The arguments are taken by value so that the compiler knows no store into
// the list or the colours changes them. Neither allocates. fill_recording
// and step_recording do the same and also record each escape in
// pass.iteration and pass.modulus, which fill and step leave alone.
struct PathPasses {
  using Fill = std::size_t (*)(Pass pass, const double* cr, const double* ci, std::size_t points,
                               ActiveList list) noexcept;
  using Step = std::size_t (*)(Pass pass, int first, int last, ActiveList list) noexcept;
  Fill fill;
  Step step;
  Fill fill_recording;
  Step step_recording;
};

extern const PathPasses scalar_passes;  // kernel_scalar.cpp
extern const PathPasses sse2_passes;    // kernel_sse2.cpp
extern const PathPasses avx2_passes;    // kernel_avx2.cpp; only on CPUs with AVX2
extern const PathPasses avx512_passes;  // kernel_avx512.cpp; only on CPUs with AVX-512

}  // namespace fractal::detail
