/*
 * Makes a uniform mesh of n points as a meshexp of ratio 1.
 */
#include "gridkit/mesh.hpp"
#include "gridkit/utils/stop_error.hpp"

namespace gridkit {

RealVector linspace(double start, double stop, int n) {
  if (n < 0) stop_error("linspace: n >= 0 required");
  return meshexp(start, stop, 1.0, n - 1);
}

}  // namespace gridkit
