/*
 * Gives the second derivative of the exponential meshexp curve with respect to its index, at each
 * mesh point.
 */
#include <climits>
#include <cmath>

#include "gridkit/constants.hpp"
#include "gridkit/mesh.hpp"
#include "gridkit/utils/stop_error.hpp"
#include "mesh/exp_mesh_params.hpp"

namespace gridkit {

RealVector meshexp_der2(double rmin, double rmax, double a, int N) {
  if (!(a > 0)) stop_error("meshexp_der2: a > 0 required");
  // A ratio of 1 makes beta 0, and alpha would then divide by zero.
  if (std::fabs(a - 1) < tiny_normal) stop_error("meshexp_der2: a == 1 not implemented");
  if (N <= 1) stop_error("meshexp_der2: N > 1 required");
  if (N == INT_MAX) stop_error("meshexp_der2: N + 1 values exceed the largest count");

  const double beta = detail::exp_mesh_beta(a, N);
  const double alpha = detail::exp_mesh_alpha(rmin, rmax, beta, N);
  // For 0 to 3, a = 2, N = 2 this is about 0.48, and the values are about 0.48, 0.96, 1.92.
  const double factor = (beta * beta) * alpha;
  RealVector d(N + 1);
  for (int k = 1; k <= N + 1; ++k) d(k) = std::exp(beta * static_cast<double>(k - 1)) * factor;
  return d;
}

}  // namespace gridkit
