/*
 * Converts escape records to output doubles, either singly or a tile at a time. The constructor
 * prepares the logarithms both routes share, and the tile loop falls back on the single-point
 * functions except for classic values, which it looks up directly by colour.
 */
#include "escape_values.hpp"

#include <cmath>
#include <limits>

#include "escape_time.hpp"

namespace fractal {

EscapeValues::EscapeValues(ValueKind kind, int iterations, double radius) noexcept
    : kind_(kind), iterations_(iterations), log_radius_(std::log(radius)), log_colour_{} {
  // One entry per possible colour byte, so lookups need no range check; entry 0 is minus infinity.
  for (std::size_t c = 0; c < log_colour_.size(); ++c) {
    log_colour_[c] = std::log(static_cast<double>(c));
  }
}

double EscapeValues::escaped(std::uint32_t n, double modulus) const noexcept {
  switch (kind_) {
    case ValueKind::classic:
      break;
    case ValueKind::count:
      return static_cast<double>(n);
    case ValueKind::smooth:
      // With radius 2 and modulus 4 the ratio of logarithms is 2, so the result is n - 1.
      return static_cast<double>(n) - std::log2(std::log(modulus) / log_radius_);
  }
  return log_colour_[static_cast<std::size_t>(escape_colour(static_cast<int>(n), iterations_))];
}

double EscapeValues::never_escaped() const noexcept {
  switch (kind_) {
    case ValueKind::classic:
      return log_colour_[fractal::never_escaped];
    case ValueKind::count:
      return 0.0;
    case ValueKind::smooth:
      break;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

void EscapeValues::tile(std::size_t count, const std::uint8_t* colour,
                        const std::uint32_t* iteration, const double* modulus,
                        double* out) const noexcept {
  // Returns before touching iteration and modulus, which may be nullptr for this kind.
  if (kind_ == ValueKind::classic) {
    for (std::size_t k = 0; k < count; ++k) out[k] = log_colour_[colour[k]];
    return;
  }
  const double none = never_escaped();
  for (std::size_t k = 0; k < count; ++k) {
    out[k] = colour[k] == fractal::never_escaped ? none : escaped(iteration[k], modulus[k]);
  }
}

}  // namespace fractal
