// The fractal program's whole run.
#pragma once

namespace fractal {

// Computes the escape-time picture of the program's window (window.hpp) in
// the current directory: "Iteration n" on standard output as iteration n
// starts, then " Saving...", then writes "fractal_ft.dat" (the logarithms of
// the colours) and after it "coord_ft.dat" (the four window bounds), each
// created or replaced. Returns the exit status, 0. Memory that cannot be had,
// a file that cannot be written, and lost standard output end the process
// with a diagnostic on standard error and a non-zero status.
int run();

}  // namespace fractal
