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
// status 2. Never returns. The lines may hold file names and bytes read from
// files: printable ASCII (0x20 to 0x7E) is written as it is, every other byte
// (control bytes, NUL, DEL and bytes from 0x80 up) as \x and two lower-case
// hex digits, so that nothing from a file reaches the terminal as a control
// sequence. Allocates nothing.
[[noreturn]] GRIDKIT_EXPORT void fatal_diagnostic(std::initializer_list<std::string_view> lines);

}  // namespace gridkit
