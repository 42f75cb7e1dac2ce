/*
 * Gives the first derivative of the exponential meshexp curve with respect to its index, at each
 * of the N + 1 points.
 */
#include <cmath>

#include "gridkit/mesh.hpp"
#include "mesh/internal/exp_mesh_params.hpp"

namespace gridkit {

RealVector meshexp_der(double rmin, double rmax, double a, int N) {
  detail::check_derivative_args("meshexp_der", a, N);

  const double beta = detail::exp_mesh_beta(a, N);
  const double alpha = detail::exp_mesh_alpha(rmin, rmax, beta, N);
  // For 0 to 3, a = 2, N = 2 this is ln 2, about 0.693.
  const double factor = alpha * beta;
  RealVector d(N + 1);
  for (int k = 1; k <= N + 1; ++k) d(k) = std::exp(beta * static_cast<double>(k - 1)) * factor;
  return d;
}

}  // namespace gridkit
