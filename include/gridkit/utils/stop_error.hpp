// The two ways a classic routine ends the process, or, in throw mode
// (gridkit/utils/error.hpp), throws.
//
// Example:
//
//   const auto my_grid = [](int n) {
//     if (n < 0) gridkit::stop_error("my_grid: n >= 0 required");  // bad_argument
//   };
//   my_grid(4);
#pragma once

#include <initializer_list>
#include <string_view>

#include "gridkit/export.hpp"
#include "gridkit/utils/error.hpp"

namespace gridkit {

// The fatal stop of gridkit's own checks. In stop mode (the default) writes
// " msg" and a newline to standard output (flushed), then "STOP 1" and a
// newline to standard error, and ends the process with exit status 1,
// allocating nothing. In throw mode throws gridkit::error of `kind` with
// what() msg. Never returns.
[[noreturn]] GRIDKIT_EXPORT void stop_error(std::string_view msg,
                                            error_kind kind = error_kind::bad_argument);

// A failure below gridkit's own checks (a file that cannot be written, memory
// that cannot be had). In stop mode flushes standard output, writes each of
// `lines` and a newline to standard error, and exits with status 2,
// allocating nothing. The lines may hold file names and bytes read from
// files: printable ASCII (0x20 to 0x7E) is written as it is, every other byte
// (control bytes, NUL, DEL and bytes from 0x80 up) as \x and two lower-case
// hex digits, so that nothing from a file reaches the terminal as a control
// sequence. In throw mode throws gridkit::error of `kind` whose what() is
// the lines so shown, joined by line-feeds. Never returns.
[[noreturn]] GRIDKIT_EXPORT void fatal_diagnostic(std::initializer_list<std::string_view> lines,
                                                  error_kind kind = error_kind::no_memory);

}  // namespace gridkit
