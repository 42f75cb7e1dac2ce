// Meshes: point sets along one axis and their expansion into grids.
#pragma once

#include "gridkit/types.hpp"

namespace gridkit {

// The mesh of N + 1 points from rmin to rmax whose spacing grows geometrically
// so that the last interval is a times the first.
//
// Checks and branches, in this order:
//  - unless a > 0 (NaN included): stop_error("meshexp: a > 0 required");
//  - a equal to 1 (|a - 1| < tiny_normal): the uniform mesh, point k =
//    rmin + (k - 1) * ((rmax - rmin) / N); N = 0 gives the single point rmin,
//    N = -1 an empty (set) vector, and N < -1 stops with
//    "meshexp: N >= -1 required for a == 1";
//  - otherwise N = 1 gives exactly {rmin, rmax}, N <= 0 stops with
//    "meshexp: N >= 1 required", and N >= 2 gives point k =
//    rmin + (exp(beta * (k - 1)) - 1) * alpha with beta = ln(a) / (N - 1) and
//    alpha = (rmax - rmin) / (exp(beta * N) - 1).
// N = INT_MAX stops with "meshexp: N + 1 points exceed the largest count".
// Every operation is rounded separately, so results are the same bits on every
// build. Allocates the result.
RealVector meshexp(double rmin, double rmax, double a, int N);

// The n evenly spaced points from start to stop: exactly
// meshexp(start, stop, 1.0, n - 1). The last point is computed from the step,
// not copied from stop. n = 1 gives the single point start, n = 0 an empty
// vector; n < 0 stops with "linspace: n >= 0 required". Allocates the result.
RealVector linspace(double start, double stop, int n);

// Expands the axes x and y into coordinate matrices: x2(i, j) = x(j) and
// y2(i, j) = y(i). x2 and y2 are supplied by the caller with size(y) rows and
// size(x) columns; any other shape (or an unset matrix) stops with
// "meshgrid: x2 and y2 must have size(y) rows and size(x) columns".
// Allocates nothing.
void meshgrid(const RealVector& x, const RealVector& y, RealMatrix& x2, RealMatrix& y2);

}  // namespace gridkit
