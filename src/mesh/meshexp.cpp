/*
 * Makes a mesh of N + 1 points from rmin to rmax whose last interval is a times its first, with a
 * separate formula for equal intervals.
 */
#include <climits>
#include <cmath>

#include "gridkit/constants.hpp"
#include "gridkit/mesh.hpp"
#include "gridkit/utils/stop_error.hpp"
#include "mesh/internal/exp_mesh_params.hpp"

namespace gridkit {

RealVector meshexp(double rmin, double rmax, double a, int N) {
  // Written as a negation so that a NaN ratio is rejected too.
  if (!(a > 0)) stop_error("meshexp: a > 0 required");
  if (N == INT_MAX) stop_error("meshexp: N + 1 points exceed the largest count");

  if (std::fabs(a - 1) < tiny_normal) {
    if (N < -1) stop_error("meshexp: N >= -1 required for a == 1");
    RealVector r(N + 1);
    // A single point is rmin itself: the step formula would divide by zero.
    if (N == 0) {
      r(1) = rmin;
      return r;
    }
    const double step = (rmax - rmin) / static_cast<double>(N);
    for (int k = 1; k <= N + 1; ++k) r(k) = rmin + static_cast<double>(k - 1) * step;
    return r;
  }

  if (N < 2) {
    if (N <= 0) stop_error("meshexp: N >= 1 required");
    RealVector r(2);
    r(1) = rmin;
    r(2) = rmax;
    return r;
  }

  // For 0 to 3 with a = 2 and N = 2, beta is ln 2 and alpha is 3 / (4 - 1) = 1, which gives the
  // points 0, 1, 3.
  const double beta = detail::exp_mesh_beta(a, N);
  const double alpha = detail::exp_mesh_alpha(rmin, rmax, beta, N);
  RealVector r(N + 1);
  for (int k = 1; k <= N + 1; ++k) {
    r(k) = rmin + (std::exp(beta * static_cast<double>(k - 1)) - 1) * alpha;
  }
  return r;
}

}  // namespace gridkit
