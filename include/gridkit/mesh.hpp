// Meshes: point sets along one axis and their expansion into grids.
//
// Each check below fails through stop_error with kind bad_argument: the end
// of the process in stop mode, gridkit::error with the message as what() in
// throw mode (gridkit/utils/error.hpp). A call that fails has changed no
// argument and holds no memory.
//
// Example:
//
//   const gridkit::RealVector r = gridkit::meshexp(0.0, 10.0, 20.0, 100);  // 101 points
//   const gridkit::RealVector dr = gridkit::meshexp_der(0.0, 10.0, 20.0, 100);
//   double rmin = 0, rmax = 0, a = 0;
//   int intervals = 0;
//   gridkit::get_meshexp_pars(r, rmin, rmax, a, intervals);  // 0, 10, about 20, 100
//
//   gridkit::RealMatrix x(3, 4), y(3, 4);
//   gridkit::meshgrid(gridkit::linspace(0, 1, 4), gridkit::linspace(-1, 1, 3), x, y);
//   // x(i, j) == j / 3.0 and y(i, j) == i - 2.0
#pragma once

#include "gridkit/export.hpp"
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
GRIDKIT_EXPORT RealVector meshexp(double rmin, double rmax, double a, int N);

// The n evenly spaced points from start to stop: exactly
// meshexp(start, stop, 1.0, n - 1). The last point is computed from the step,
// not copied from stop. n = 1 gives the single point start, n = 0 an empty
// vector; n < 0 stops with "linspace: n >= 0 required". Allocates the result.
GRIDKIT_EXPORT RealVector linspace(double start, double stop, int n);

// Expands the axes x and y into coordinate matrices: x2(i, j) = x(j) and
// y2(i, j) = y(i). x2 and y2 are supplied by the caller with size(y) rows and
// size(x) columns; any other shape (or an unset matrix) stops with
// "meshgrid: x2 and y2 must have size(y) rows and size(x) columns".
// Allocates nothing.
GRIDKIT_EXPORT void meshgrid(const RealVector& x, const RealVector& y, RealMatrix& x2,
                             RealMatrix& y2);

// First derivative of the exponential mesh meshexp(rmin, rmax, a, N) with
// respect to the point index, sampled at each of its N + 1 points: value k =
// exp(beta * (k - 1)) * (alpha * beta), with alpha and beta as for meshexp and
// the parenthesised product formed first.
//
// Checks, in this order, stopping through stop_error on the first failure:
//  - unless a > 0 (NaN included): "meshexp_der: a > 0 required";
//  - a equal to 1 (|a - 1| < tiny_normal): "meshexp_der: a == 1 not implemented";
//  - N <= 1: "meshexp_der: N > 1 required" (meshexp itself accepts N = 1);
//  - N = INT_MAX: "meshexp_der: N + 1 values exceed the largest count".
// Non-finite rmin or rmax, or a = +infinity, give non-finite values rather
// than a stop. Allocates the result (std::bad_alloc when the storage cannot be
// had).
GRIDKIT_EXPORT RealVector meshexp_der(double rmin, double rmax, double a, int N);

// Second derivative of the exponential mesh meshexp(rmin, rmax, a, N) with
// respect to the point index, sampled at each of its N + 1 points: value k =
// exp(beta * (k - 1)) * ((beta * beta) * alpha), the parenthesised product
// formed first. Checks and stops exactly as meshexp_der, with "meshexp_der2:"
// in place of "meshexp_der:" in every message. Allocates the result
// (std::bad_alloc when the storage cannot be had).
GRIDKIT_EXPORT RealVector meshexp_der2(double rmin, double rmax, double a, int N);

// Reads the parameters of an exponential mesh back from its n = size(R)
// points: rmin = R(1), rmax = R(n), a = (R(n) - R(n - 1)) / (R(2) - R(1)) and
// N = n - 1. For a mesh made by meshexp with N >= 2 they are its parameters up
// to rounding; a two-point mesh gives a = 1 and N = 1. A mesh with equal first
// points gives a non-finite a. R with fewer than 2 points (or unset) stops with
// "get_meshexp_pars: R must hold at least 2 points", leaving the outputs
// untouched. Allocates nothing.
GRIDKIT_EXPORT void get_meshexp_pars(const RealVector& R, double& rmin, double& rmax, double& a,
                                     int& N);

}  // namespace gridkit
