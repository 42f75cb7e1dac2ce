/*
 * Recovers the arguments of meshexp from the points of a mesh.
 */
#include "gridkit/mesh.hpp"
#include "gridkit/utils/stop_error.hpp"

namespace gridkit {

void get_meshexp_pars(const RealVector& R, double& rmin, double& rmax, double& a, int& N) {
  const int n = R.size();
  if (n < 2) stop_error("get_meshexp_pars: R must hold at least 2 points");
  rmin = R(1);
  rmax = R(n);
  // Last interval over first: points 0, 1, 3 give 2, with N = 2.
  a = (R(n) - R(n - 1)) / (R(2) - R(1));
  N = n - 1;
}

}  // namespace gridkit
