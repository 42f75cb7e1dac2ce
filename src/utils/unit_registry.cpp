/*
 * Maps unit numbers to C streams through one process-wide table in which null marks a free slot. A
 * unit_binding claims a slot when constructed and frees it when destroyed, without closing the
 * stream. The table has no lock, so threads that bind and look up units at the same time need
 * their own.
 */
#include "gridkit/utils/unit_registry.hpp"

#include <array>
#include <cstdio>

#include "gridkit/utils/stop_error.hpp"

namespace gridkit {

namespace {

// Constant-initialised, so bindings made during static initialisation are safe.
std::array<std::FILE*, last_unit - first_unit + 1> bound_files{};

bool in_range(int unit) noexcept { return unit >= first_unit && unit <= last_unit; }

std::FILE*& slot(int unit) noexcept {
  return bound_files[static_cast<std::size_t>(unit - first_unit)];
}

}  // namespace

unit_binding::unit_binding(int unit, std::FILE* file) : unit_(unit), file_(file) {
  // Must precede slot(), which does not check its index: a unit below first_unit would wrap to a
  // huge one.
  if (!in_range(unit)) stop_error("unit_binding: unit must be in 10 ... 999");
  if (file == nullptr) stop_error("unit_binding: file required");
  if (slot(unit) != nullptr) {
    char message[64];
    std::snprintf(message, sizeof message, "unit_binding: unit %d is already bound", unit);
    stop_error(message);
  }
  slot(unit) = file;
}

unit_binding::~unit_binding() { slot(unit_) = nullptr; }

bool unit_connected(int unit) noexcept { return unit_file(unit) != nullptr; }

std::FILE* unit_file(int unit) noexcept { return in_range(unit) ? slot(unit) : nullptr; }

}  // namespace gridkit
