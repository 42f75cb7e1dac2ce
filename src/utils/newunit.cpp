/*
 * Returns the lowest unconnected unit from first_unit to last_unit without connecting it; if none
 * remains, calls stop_error.
 */
#include "gridkit/utils/newunit.hpp"

#include "gridkit/utils/stop_error.hpp"

namespace gridkit {

int newunit() {
  for (int n = first_unit; n <= last_unit; ++n) {
    if (!unit_connected(n)) return n;
  }
  stop_error("newunit ERROR: available unit not found.", error_kind::no_free_unit);
}

int newunit(int& unit) {
  unit = newunit();
  return unit;
}

}  // namespace gridkit
