// The two quantities that define an exponential mesh, shared by meshexp and its
// derivatives so that all of them see the same bits, and the derivatives'
// argument checks.
#pragma once

#include <climits>
#include <cmath>
#include <string>
#include <string_view>

#include "gridkit/constants.hpp"
#include "gridkit/utils/stop_error.hpp"

namespace gridkit::detail {

// beta = ln(a) / (N - 1), for N >= 2.
inline double exp_mesh_beta(double a, int N) { return std::log(a) / static_cast<double>(N - 1); }

// alpha = (rmax - rmin) / (exp(beta * N) - 1), for N >= 2.
inline double exp_mesh_alpha(double rmin, double rmax, double beta, int N) {
  return (rmax - rmin) / (std::exp(beta * static_cast<double>(N)) - 1);
}

// The argument checks of the derivatives, in their order, each stopping with
// the routine's name: a ratio that is not positive, a ratio of 1 (no uniform
// branch), too few intervals, too many values.
inline void check_derivative_args(std::string_view routine, double a, int N) {
  const auto stop = [routine](const char* what) { stop_error(std::string(routine) + ": " + what); };
  if (!(a > 0)) stop("a > 0 required");
  if (std::fabs(a - 1) < tiny_normal) stop("a == 1 not implemented");
  if (N <= 1) stop("N > 1 required");
  if (N == INT_MAX) stop("N + 1 values exceed the largest count");
}

}  // namespace gridkit::detail
