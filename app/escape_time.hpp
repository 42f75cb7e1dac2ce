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

// The whole program run in the current directory: builds the window, runs the
// computation with progress on standard output, prints " Saving...", writes
// "fractal_ft.dat" then "coord_ft.dat". Returns the exit status (0); failures
// end the process with a diagnostic.
int run();

}  // namespace fractal
