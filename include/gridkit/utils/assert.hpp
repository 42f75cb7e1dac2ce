// gridkit::assert: a check that holds in every build, NDEBUG or not.
//
// Example:
//
//   const int n = 3;
//   (gridkit::assert)(n > 0);  // parenthesised: the <cassert> macro never expands it
#pragma once

#include "gridkit/export.hpp"

namespace gridkit {

// Returns normally, printing nothing, when condition is true; otherwise
// stop_error("Assert failed.") with kind assertion_failed (gridkit::error in
// throw mode, gridkit/utils/error.hpp). Unaffected by NDEBUG. Allocates
// nothing.
//
// The name is parenthesised so that the standard assert macro of <cassert>
// never expands it; call it the same way, which works whether or not
// <cassert> is included:
//   (gridkit::assert)(n > 0);
GRIDKIT_EXPORT void(assert)(bool condition);

}  // namespace gridkit
