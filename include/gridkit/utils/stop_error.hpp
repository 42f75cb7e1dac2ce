#pragma once

#include <initializer_list>
#include <string_view>

#include "gridkit/export.hpp"

namespace gridkit {

// The fatal stop of gridkit's own checks. Writes " msg" and a newline to
// standard output (flushed), then "STOP 1" and a newline to standard error,
// and ends the process with exit status 1. Never returns; allocates nothing.
[[noreturn]] GRIDKIT_EXPORT void stop_error(std::string_view msg);

// Ends the process after a failure below gridkit's own checks (a file that
// cannot be written, memory that cannot be had): flushes standard output,
// writes each of `lines` and a newline to standard error, and exits with
// status 2. Never returns.
[[noreturn]] GRIDKIT_EXPORT void fatal_diagnostic(std::initializer_list<std::string_view> lines);

}  // namespace gridkit
