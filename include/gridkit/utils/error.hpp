// gridkit::error and the failure mode: how every routine of the library fails.
//
// A failure is one of the kinds of error_kind, whatever the routine. How a
// classic routine (meshexp, linspace, arange, assert, newunit, the number
// texts, loadtxt, savetxt, ...) fails depends on the process's failure mode:
//   failure_mode::stop         the default: it ends the process as documented
//                              at the routine (stop_error's " message" and
//                              "STOP 1", exit status 1; or a diagnostic on
//                              standard error, exit status 2);
//   failure_mode::throw_error  it throws gridkit::error (text_file_error for
//                              the matrix text files) instead, what() being
//                              the routine's own message ("meshexp: a > 0
//                              required"); the location lines of a stop
//                              ("At line 230 of file utils") are left out.
// read_matrix, parse_matrix, write_matrix, read_npy, write_npy, OutputFile
// and the MPI component's collective calls always throw, in either mode.
//
// When a routine throws, the caller's arguments are as they were before the
// call (an output array stays unset, an earlier file stays whole; only what
// was already written to a FIFO or a device stays written), nothing it
// allocated is left allocated, and every thread it started has ended. Each
// header says so for its routines.
// Failures on the threads of a parallel routine are thrown on the calling
// thread.
//
// Example:
//
//   const gridkit::failure_mode_guard throwing(gridkit::failure_mode::throw_error);
//   try {
//     const gridkit::RealVector r = gridkit::meshexp(0.0, 1.0, -2.0, 10);
//   } catch (const gridkit::error& e) {
//     // e.kind() == gridkit::error_kind::bad_argument,
//     // e.what() == "meshexp: a > 0 required"
//   }
#pragma once

#include <stdexcept>
#include <string>

#include "gridkit/export.hpp"

namespace gridkit {

// What went wrong, for every routine of the library.
enum class error_kind {
  bad_argument,      // an argument out of the routine's range (meshexp's a <= 0, a negative
                     // count, a bad format text)
  assertion_failed,  // assert of a false condition
  no_free_unit,      // newunit: every unit number 10 ... 999 is bound
  already_set,       // an output array (arange's u, loadtxt's d) was set on entry
  no_memory,         // the storage of a result or a buffer cannot be had
  text_overflow,     // a text, or a count of its words or characters, beyond an int
  // The matrix text files (text_file_error):
  cannot_read,      // the file cannot be opened or read (os_error() says why)
  cannot_write,     // the file cannot be created, written, closed or put in place
  not_a_number,     // a value (text()) is not a number; an empty field of a table too
  ends_inside_row,  // the text ends before the row of line() has all its values
  nul_byte,         // the text holds a NUL byte on line(): it is no text
  truncated,        // a file of the writer's cut inside its last line, line(); a .npy file
                    // that ends before its header or values do
  field_count,      // a table row has another field count than the first row
  bad_option,       // an option is out of range, or names a column the table lacks
  shape_too_large,  // rows x columns do not fit a matrix or a 64-bit byte count
  bad_npy,          // no .npy file read_npy reads: no .npy magic, a damaged header, another
                    // version, value type or number of dimensions (text() names it), or
                    // bytes beyond the values its shape gives
};

// The exception of every gridkit routine that throws.
class GRIDKIT_EXPORT error : public std::runtime_error {
 public:
  error(error_kind kind, const std::string& what);
  error(const error&) = default;
  error& operator=(const error&) = default;
  ~error() override;

  [[nodiscard]] error_kind kind() const noexcept { return kind_; }

 private:
  error_kind kind_;
};

enum class failure_mode {
  stop,         // a failing classic routine ends the process (the default)
  throw_error,  // it throws gridkit::error
};

// Sets the failure mode of the whole process and returns the one it replaces.
// Safe to call and to read from any thread; a routine already running may
// fail in either mode. Allocates nothing.
GRIDKIT_EXPORT failure_mode set_failure_mode(failure_mode mode) noexcept;

// The failure mode in force.
[[nodiscard]] GRIDKIT_EXPORT failure_mode get_failure_mode() noexcept;

// Sets a failure mode for its lifetime and restores the one before it when it
// goes (also when an exception leaves the scope). The mode is the process's,
// not the thread's: guards on several threads at once restore in whatever
// order they end.
class failure_mode_guard {
 public:
  explicit failure_mode_guard(failure_mode mode) noexcept : previous_(set_failure_mode(mode)) {}
  ~failure_mode_guard() { set_failure_mode(previous_); }

  failure_mode_guard(const failure_mode_guard&) = delete;
  failure_mode_guard& operator=(const failure_mode_guard&) = delete;

 private:
  failure_mode previous_;
};

}  // namespace gridkit
