// The fractal program's whole run.
#pragma once

#include <string>

#include "window.hpp"

namespace fractal {

// What one run computes and where it writes. The defaults are the program's
// own window (window.hpp) and file names.
struct RunConfig {
  int width = grid_points;   // points on the real axis: matrix columns
  int height = grid_points;  // points on the imaginary axis: matrix rows
  double x_min = fractal::x_min;
  double x_max = fractal::x_max;
  double y_min = fractal::y_min;
  double y_max = fractal::y_max;
  int iterations = max_iterations;
  double radius = escape_radius;
  std::string output = "fractal_ft.dat";
  std::string coord = "coord_ft.dat";
  bool quiet = false;  // no progress lines and no " Saving..."
};

// Computes the escape-time picture of config's window on a width x height
// grid, axes linspace(x_min, x_max, width) and linspace(y_min, y_max,
// height): "Iteration n" on standard output as iteration n starts, then
// " Saving...", then writes config.output (the logarithms of the colours) and
// after it config.coord (the four window bounds), each created or replaced.
// Returns the exit status, 0. Memory that cannot be had, a file that cannot
// be written, and lost standard output end the process with a diagnostic on
// standard error and a non-zero status. The config is taken as valid: sizes
// and iterations >= 1, a finite radius > 0, finite bounds with x_min < x_max
// and y_min < y_max.
int run(const RunConfig& config = {});

}  // namespace fractal
