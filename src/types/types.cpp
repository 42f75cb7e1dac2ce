#include "gridkit/types.hpp"
#include "gridkit/utils/stop_error.hpp"

namespace gridkit {

RealVector::RealVector(int n) : set_(true) {
  if (n < 0) stop_error("RealVector: n >= 0 required");
  v_.resize(static_cast<std::size_t>(n));
}

RealMatrix::RealMatrix(int rows, int cols) : rows_(rows), cols_(cols), set_(true) {
  if (rows < 0 || cols < 0) stop_error("RealMatrix: rows >= 0 and cols >= 0 required");
  v_.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
}

}  // namespace gridkit
