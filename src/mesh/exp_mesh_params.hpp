// The two quantities that define an exponential mesh, shared by meshexp and its
// derivatives so that all of them see the same bits.
#pragma once

#include <cmath>

namespace gridkit::detail {

// beta = ln(a) / (N - 1), for N >= 2.
inline double exp_mesh_beta(double a, int N) { return std::log(a) / static_cast<double>(N - 1); }

// alpha = (rmax - rmin) / (exp(beta * N) - 1), for N >= 2.
inline double exp_mesh_alpha(double rmin, double rmax, double beta, int N) {
  return (rmax - rmin) / (std::exp(beta * static_cast<double>(N)) - 1);
}

}  // namespace gridkit::detail
