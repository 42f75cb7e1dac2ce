// Internal: the escape test of the fast kernel, hypot(p, q) against a radius
// answered cheaply wherever that gives hypot's answer.
#pragma once

namespace fractal {

enum class Escape {
  inside,   // hypot(p, q) <= radius: the update pass applies
  outside,  // hypot(p, q) > radius: the marking pass applies
  neither,  // hypot(p, q) is NaN: the point is frozen and never marked
};

class EscapeTest {
 public:
  // Any radius, NaN included.
  explicit EscapeTest(double radius) noexcept;

  // The class of (p, q) exactly as the C library's hypot decides it, for every
  // pair of doubles.
  [[nodiscard]] Escape classify(double p, double q) const noexcept {
    const double s = p * p + q * q;
    if (s < inside_below_) return Escape::inside;
    if (s > outside_above_) return Escape::outside;
    return classify_by_hypot(p, q);
  }

  // s = p*p + q*q, each operation rounded, below inside_below() proves
  // hypot(p, q) <= radius, above outside_above() proves hypot(p, q) > radius.
  // For radii outside [2^-400, 2^400] they are 0 and +inf: nothing is proven.
  [[nodiscard]] double inside_below() const noexcept { return inside_below_; }
  [[nodiscard]] double outside_above() const noexcept { return outside_above_; }

 private:
  [[nodiscard]] Escape classify_by_hypot(double p, double q) const noexcept;

  double radius_;
  double inside_below_;
  double outside_above_;
};

}  // namespace fractal
