// What each point of the picture holds, made from how it escaped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace fractal {

// The value of a point:
//  - classic: ln of its colour (escape_colour, 255 for a point never
//    escaping), the picture's historic logarithms;
//  - count: the iteration n at which it first lies outside the radius, as a
//    double (1 ... iterations), 0 for a point never escaping;
//  - smooth: the continuous escape time n - log2(log(|z_n|) / log(radius)),
//    |z_n| = hypot(z_n) the modulus of its iterate at iteration n, log and
//    log2 the C library's in that order; NaN for a point never escaping.
enum class ValueKind { classic, count, smooth };

// The doubles of points from their escapes, for one run's iterations and
// radius (radius > 0). Allocates nothing.
class EscapeValues {
 public:
  EscapeValues(ValueKind kind, int iterations, double radius) noexcept;

  [[nodiscard]] ValueKind kind() const noexcept { return kind_; }

  // The value of a point that first lies outside the radius at iteration n
  // (1 <= n <= iterations) with modulus `modulus` there; never_escaped() for
  // one that did not escape.
  [[nodiscard]] double escaped(std::uint32_t n, double modulus) const noexcept;
  [[nodiscard]] double never_escaped() const noexcept;

  // The values of `count` points from what the tile engine records: colour[k]
  // (255: never escaped) and, for count and smooth, iteration[k] and
  // modulus[k] wherever colour[k] is not 255 (classic reads neither).
  void tile(std::size_t count, const std::uint8_t* colour, const std::uint32_t* iteration,
            const double* modulus, double* out) const noexcept;

 private:
  ValueKind kind_;
  int iterations_;
  double log_radius_;
  std::array<double, 256> log_colour_;
};

}  // namespace fractal
