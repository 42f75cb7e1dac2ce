// Internal: the parameters of a run of grid points, in the file's order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fractal::detail {

// Writes the parameters of points [first, first + count) of a grid `width`
// points wide, numbered row by row from 0 (the picture file's order): point
// p is (x[p % width], y[p / width]), into cr[0, count) and ci[0, count).
inline void grid_parameters(const double* x, const double* y, std::uint64_t width,
                            std::uint64_t first, std::size_t count, double* cr,
                            double* ci) noexcept {
  std::uint64_t i = first / width;
  std::uint64_t j = first % width;
  for (std::size_t k = 0; k < count; ++k) {
    cr[k] = x[j];
    ci[k] = y[i];
    if (++j == width) {
      j = 0;
      ++i;
    }
  }
}

}  // namespace fractal::detail
