/*
 * Spreads two coordinate vectors over matrices the caller has already shaped, x along the columns
 * and y along the rows.
 */
#include "gridkit/mesh.hpp"
#include "gridkit/utils/stop_error.hpp"

namespace gridkit {

void meshgrid(const RealVector& x, const RealVector& y, RealMatrix& x2, RealMatrix& y2) {
  const int nx = x.size();
  const int ny = y.size();
  if (!x2.is_set() || !y2.is_set() || x2.rows() != ny || x2.cols() != nx || y2.rows() != ny ||
      y2.cols() != nx) {
    stop_error("meshgrid: x2 and y2 must have size(y) rows and size(x) columns");
  }
  // With x = (1, 2) and y = (5, 6, 7), every row of x2 is 1, 2.
  for (int j = 1; j <= nx; ++j) {
    for (int i = 1; i <= ny; ++i) x2(i, j) = x(j);
  }
  for (int j = 1; j <= nx; ++j) {
    for (int i = 1; i <= ny; ++i) y2(i, j) = y(i);
  }
}

}  // namespace gridkit
