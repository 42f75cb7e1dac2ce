/*
 * Fills an unset vector with evenly spaced values starting at a, settling the element count before
 * anything is allocated.
 */
#include "gridkit/utils/arange.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "gridkit/utils/stop_error.hpp"
#include "utils/internal/allocation_diagnostics.hpp"

namespace gridkit {

void arange(double a, double b, double dx, RealVector& u) {
  const double steps = (b - a) / dx;
  if (!std::isfinite(steps)) stop_error("arange: (b - a) / dx is not finite");
  // Truncation toward zero lands in the 32-bit range exactly for these bounds.
  if (!(steps > -2147483649.0 && steps < 2147483648.0)) {
    stop_error("arange: (b - a) / dx does not fit in a 32-bit integer");
  }
  // For a = 0, b = 1, dx = 0.3 the quotient 3.33 gives 3 elements: 0, 0.3 and 0.6. A negative
  // quotient gives an empty array.
  const int count = std::max(static_cast<int>(steps), 0);

  if (u.is_set()) detail::already_allocated("arange", "At line 276 of file utils", "u");
  try {
    u = RealVector(count);
  } catch (const std::bad_alloc&) {
    detail::allocation_failed("arange", "In file 'utils', around line 277",
                              static_cast<std::uint64_t>(count) * sizeof(double));
  }

  // Computing each value from a keeps rounding errors from accumulating.
  for (int k = 1; k <= count; ++k) u(k) = a + dx * static_cast<double>(k - 1);
}

}  // namespace gridkit
