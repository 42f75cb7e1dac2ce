/*
 * Builds one-dimensional meshes with uniform or exponentially varying intervals, their derivatives
 * with respect to the point index, and two-dimensional coordinate matrices. linspace uses the
 * uniform branch of meshexp, while the exponential branch and both derivatives take beta and alpha
 * from the same helpers and so describe one curve. get_meshexp_pars goes back from points to
 * parameters.
 */
#include <climits>
#include <cmath>

#include "gridkit/constants.hpp"
#include "gridkit/mesh.hpp"
#include "gridkit/utils/stop_error.hpp"
#include "mesh/internal/exp_mesh_params.hpp"

namespace gridkit {

RealVector linspace(double start, double stop, int n) {
  if (n < 0) stop_error("linspace: n >= 0 required");
  // n = 0 passes N = -1 and gives an empty vector; n = 1 passes N = 0 and gives start alone.
  return meshexp(start, stop, 1.0, n - 1);
}

RealVector meshexp(double rmin, double rmax, double a, int N) {
  if (!(a > 0)) stop_error("meshexp: a > 0 required");
  // Tested before N + 1 is formed, which would overflow an int.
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

  // beta divides by N - 1, so a single interval is set directly from its two ends.
  if (N < 2) {
    if (N <= 0) stop_error("meshexp: N >= 1 required");
    RealVector r(2);
    r(1) = rmin;
    r(2) = rmax;
    return r;
  }

  // exp(beta) is the ratio of neighbouring intervals; over N - 1 steps it compounds to a.
  const double beta = detail::exp_mesh_beta(a, N);
  const double alpha = detail::exp_mesh_alpha(rmin, rmax, beta, N);
  RealVector r(N + 1);
  for (int k = 1; k <= N + 1; ++k) {
    r(k) = rmin + (std::exp(beta * static_cast<double>(k - 1)) - 1) * alpha;
  }
  return r;
}

void meshgrid(const RealVector& x, const RealVector& y, RealMatrix& x2, RealMatrix& y2) {
  const int nx = x.size();
  const int ny = y.size();
  // The caller provides both matrices in their final shape; they are filled here, not resized.
  if (!x2.is_set() || !y2.is_set() || x2.rows() != ny || x2.cols() != nx || y2.rows() != ny ||
      y2.cols() != nx) {
    stop_error("meshgrid: x2 and y2 must have size(y) rows and size(x) columns");
  }
  for (int j = 1; j <= nx; ++j) {
    for (int i = 1; i <= ny; ++i) x2(i, j) = x(j);
  }
  for (int j = 1; j <= nx; ++j) {
    for (int i = 1; i <= ny; ++i) y2(i, j) = y(i);
  }
}

RealVector meshexp_der(double rmin, double rmax, double a, int N) {
  detail::check_derivative_args("meshexp_der", a, N);

  const double beta = detail::exp_mesh_beta(a, N);
  const double alpha = detail::exp_mesh_alpha(rmin, rmax, beta, N);
  // The derivative of exp(beta * (t - 1)) * alpha in t brings down one beta.
  const double factor = alpha * beta;
  RealVector d(N + 1);
  for (int k = 1; k <= N + 1; ++k) d(k) = std::exp(beta * static_cast<double>(k - 1)) * factor;
  return d;
}

RealVector meshexp_der2(double rmin, double rmax, double a, int N) {
  detail::check_derivative_args("meshexp_der2", a, N);

  const double beta = detail::exp_mesh_beta(a, N);
  const double alpha = detail::exp_mesh_alpha(rmin, rmax, beta, N);
  // Differentiating twice brings down beta twice.
  const double factor = (beta * beta) * alpha;
  RealVector d(N + 1);
  for (int k = 1; k <= N + 1; ++k) d(k) = std::exp(beta * static_cast<double>(k - 1)) * factor;
  return d;
}

void get_meshexp_pars(const RealVector& R, double& rmin, double& rmax, double& a, int& N) {
  const int n = R.size();
  if (n < 2) stop_error("get_meshexp_pars: R must hold at least 2 points");
  rmin = R(1);
  rmax = R(n);
  a = (R(n) - R(n - 1)) / (R(2) - R(1));
  N = n - 1;
}

}  // namespace gridkit
