#include "gridkit/utils/arange.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gridkit/utils/stop_error.hpp"

namespace gridkit {

namespace {

[[noreturn]] void allocation_failed(unsigned long bytes) {
  // A fixed buffer: the heap is what just failed.
  char message[96];
  std::snprintf(message, sizeof message, "Error allocating %lu bytes: %s", bytes,
                std::strerror(ENOMEM));
  fatal_diagnostic({"In file 'utils', around line 277", message});
}

}  // namespace

void arange(double a, double b, double dx, RealVector& u) {
  const double steps = (b - a) / dx;
  if (!std::isfinite(steps)) stop_error("arange: (b - a) / dx is not finite");
  // Truncation toward zero lands in the 32-bit range exactly for these bounds.
  if (!(steps > -2147483649.0 && steps < 2147483648.0)) {
    stop_error("arange: (b - a) / dx does not fit in a 32-bit integer");
  }
  const int count = std::max(static_cast<int>(steps), 0);

  if (u.is_set()) {
    fatal_diagnostic(
        {"At line 276 of file utils", "Attempting to allocate already allocated variable 'u'"});
  }
  const unsigned long bytes = static_cast<unsigned long>(count) * sizeof(double);
  // Ask without throwing first: a sanitizer runtime aborts on a failed throwing
  // new before any handler runs, and the diagnostic must be ours in every build.
  void* probe = std::malloc(bytes);
  if (probe == nullptr && bytes != 0) allocation_failed(bytes);
  std::free(probe);
  try {
    u = RealVector(count);
  } catch (const std::bad_alloc&) {
    allocation_failed(bytes);
  }

  for (int k = 1; k <= count; ++k) u(k) = a + dx * static_cast<double>(k - 1);
}

}  // namespace gridkit
