// The unit registry: numbers 10 ... 999 that callers bind to open files, so
// that newunit can tell which numbers are taken. Numbers below 10 (the standard
// streams among them) are never bound here. Not thread-safe: bind, release and
// query from one thread.
//
// Example:
//
//   std::FILE* log = std::fopen("run.log", "w");
//   if (log != nullptr) {
//     const gridkit::unit_binding bound(gridkit::newunit(), log);
//     // gridkit::unit_file(bound.unit()) == log until `bound` goes
//   }
//   if (log != nullptr) std::fclose(log);
#pragma once

#include <cstdio>

#include "gridkit/export.hpp"

namespace gridkit {

// The range of unit numbers that can be bound and that newunit searches.
inline constexpr int first_unit = 10;
inline constexpr int last_unit = 999;

// Binds a unit number to an open file for the lifetime of this object; the
// destructor releases the number and leaves the file open (the caller closes
// it). The same file may be bound under several numbers. Neither copyable nor
// movable, so a binding is released exactly once.
class GRIDKIT_EXPORT unit_binding {
 public:
  // Binds unit to file. Fails through stop_error (kind bad_argument:
  // gridkit::error in throw mode, gridkit/utils/error.hpp) with
  //   "unit_binding: unit must be in 10 ... 999" for a number outside the range,
  //   "unit_binding: file required" for a null file,
  //   "unit_binding: unit N is already bound" (N the number) for a bound one,
  // binding nothing (a bound number keeps its file). Allocates nothing.
  unit_binding(int unit, std::FILE* file);
  ~unit_binding();

  unit_binding(const unit_binding&) = delete;
  unit_binding& operator=(const unit_binding&) = delete;

  [[nodiscard]] int unit() const noexcept { return unit_; }
  [[nodiscard]] std::FILE* file() const noexcept { return file_; }

 private:
  int unit_;
  std::FILE* file_;
};

// True when unit is currently bound by a live unit_binding; false for every
// number outside first_unit ... last_unit.
[[nodiscard]] GRIDKIT_EXPORT bool unit_connected(int unit) noexcept;

// The file bound to unit, or nullptr when the number is not bound.
[[nodiscard]] GRIDKIT_EXPORT std::FILE* unit_file(int unit) noexcept;

}  // namespace gridkit
