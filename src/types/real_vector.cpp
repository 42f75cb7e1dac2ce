/*
 * Gives a new vector n zero elements and marks it set, even for n = 0.
 */
#include "gridkit/types.hpp"
#include "gridkit/utils/stop_error.hpp"

namespace gridkit {

RealVector::RealVector(int n) : set_(true) {
  // Checked before the cast below, which would turn a negative n into a huge size.
  if (n < 0) stop_error("RealVector: n >= 0 required");
  v_.resize(static_cast<std::size_t>(n));
}

}  // namespace gridkit
