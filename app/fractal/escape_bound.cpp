#include "escape_bound.hpp"

#include <cmath>

namespace fractal {

// Why a comparison of s = fl(fl(p*p) + fl(q*q)) with r*r (1 -+ 2^-36) gives
// hypot's answer. Let t = p^2 + q^2 exactly, h = sqrt(t), H = hypot(p, q),
// u = 2^-53 the unit roundoff.
//  - Each of the three roundings has relative error at most u, and a product
//    that underflows is off by at most 2^-1075 absolutely, so for finite s
//    s = t (1 + e) + d with |e| <= 2u + u^2 < 2^-51 and |d| <= 2^-1073.
//  - For 2^-400 <= r <= 2^400 the bounds lo = fl(fl(r*r) * (1 - 2^-36)) and
//    hi = fl(fl(r*r) * (1 + 2^-36)) are normal, each within 2u relative of
//    r^2 (1 -+ 2^-36), so lo <= r^2 (1 - 2^-37) and hi >= r^2 (1 + 2^-37);
//    |d| <= 2^-1073 is below 2^-60 r^2 and vanishes beside those margins.
//  - s < lo: t <= r^2 (1 - 2^-37) / (1 - 2^-51) + 2^-1073 <= r^2 (1 - 2^-38),
//    so h <= r (1 - 2^-39), and a hypot within 2^-40 relative of h (the C
//    library's is within one unit in the last place, 2^-52) gives H < r.
//  - s > hi, finite: likewise t >= r^2 (1 + 2^-38), h >= r (1 + 2^-40) and
//    H > r. s = +inf means no operand is NaN (NaN would propagate) and either
//    one is infinite (H = +inf) or t >= 2^1022 (H > 2^510 > r).
//  - Otherwise (s in [lo, hi], or NaN) the answer comes from hypot itself,
//    which also settles hypot(NaN, +-inf) = +inf.
EscapeTest::EscapeTest(double radius) noexcept : radius_(radius) {
  if (radius >= 0x1p-400 && radius <= 0x1p400) {
    const double r2 = radius * radius;
    inside_below_ = r2 * (1.0 - 0x1p-36);
    outside_above_ = r2 * (1.0 + 0x1p-36);
  } else {
    // s is never below 0 and never above +inf: every pair goes to hypot.
    inside_below_ = 0.0;
    outside_above_ = INFINITY;
  }
}

Escape EscapeTest::classify_by_hypot(double p, double q) const noexcept {
  const double h = std::hypot(p, q);
  if (h <= radius_) return Escape::inside;
  if (h > radius_) return Escape::outside;
  return Escape::neither;
}

}  // namespace fractal
