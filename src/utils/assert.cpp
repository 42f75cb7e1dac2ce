/*
 * Reports a false condition through stop_error.
 */
#include "gridkit/utils/assert.hpp"

#include "gridkit/utils/stop_error.hpp"

namespace gridkit {

// The parentheses keep a function-like assert macro from expanding here.
void(assert)(bool condition) {
  if (!condition) stop_error("Assert failed.", error_kind::assertion_failed);
}

}  // namespace gridkit
