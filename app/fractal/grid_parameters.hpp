// Internal: the parameters of a run of grid points, in the file's order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fractal::detail {

// The points of gridkit::linspace(start, stop, n), each computed when asked
// for, so that an axis of any length takes no memory: (*this)[k] is
// linspace's element k + 1, bit for bit, for k in [0, n).
class Axis {
 public:
  Axis(double start, double stop, std::uint64_t n) noexcept
      : start_(start), step_(n > 1 ? (stop - start) / static_cast<double>(n - 1) : 0.0),
        single_(n == 1) {}

  double operator[](std::uint64_t k) const noexcept {
    // One point is start itself: linspace's step would divide by zero.
    return single_ ? start_ : start_ + static_cast<double>(k) * step_;
  }

 private:
  double start_;
  double step_;
  bool single_;
};

// Writes the parameters of points [first, first + count) of a grid `width`
// points wide, numbered row by row from 0 (the picture file's order): point
// p is (x[p % width], y[p / width]), into cr[0, count) and ci[0, count).
inline void grid_parameters(const Axis& x, const Axis& y, std::uint64_t width,
                            std::uint64_t first, std::size_t count, double* cr,
                            double* ci) noexcept {
  std::uint64_t i = first / width;
  std::uint64_t j = first % width;
  double yi = y[i];
  for (std::size_t k = 0; k < count; ++k) {
    cr[k] = x[j];
    ci[k] = yi;
    if (++j == width) {
      j = 0;
      yi = y[++i];
    }
  }
}

}  // namespace fractal::detail
