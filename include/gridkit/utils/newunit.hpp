// newunit: the lowest unit number that the unit registry
// (gridkit/utils/unit_registry.hpp) has not bound.
//
// Example:
//
//   int unit = 0;
//   gridkit::newunit(unit);  // 10 while nothing is bound
//   const gridkit::unit_binding out(unit, stdout);  // unit is taken while `out` lives
#pragma once

#include "gridkit/export.hpp"
#include "gridkit/utils/unit_registry.hpp"

namespace gridkit {

// The lowest unit number in first_unit ... last_unit (10 ... 999) that is not
// bound in the unit registry. It only finds the number and reserves nothing:
// two calls without a binding in between return the same number. When all 990
// numbers are bound, stop_error("newunit ERROR: available unit not found.")
// with kind no_free_unit (gridkit::error in throw mode, gridkit/utils/
// error.hpp). Allocates nothing.
GRIDKIT_EXPORT int newunit();

// As newunit(), also storing the number in unit (left as it was when it
// fails).
GRIDKIT_EXPORT int newunit(int& unit);

}  // namespace gridkit
