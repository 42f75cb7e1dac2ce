/*
 * Runs the grid through every iteration in two whole-grid passes, one updating the iterates and
 * one marking new escapes, then turns the colours into logarithms. An escaped point keeps its
 * iterate and its first colour, so later iterations leave it unchanged.
 */
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "escape_time.hpp"

namespace fractal {

void escape_time_plain(const gridkit::RealMatrix& x, const gridkit::RealMatrix& y, int iterations,
                       double radius, std::FILE* progress, gridkit::RealMatrix& logfractal) {
  const std::size_t rows = static_cast<std::size_t>(x.rows());
  const std::size_t cols = static_cast<std::size_t>(x.cols());
  const std::size_t points = rows * cols;

  std::vector<std::complex<double>> c(points);
  for (std::size_t k = 0; k < points; ++k) c[k] = {x.data()[k], y.data()[k]};
  std::vector<std::complex<double>> z = c;
  std::vector<std::int32_t> colour(points, never_escaped);

  for (int n = 1; n <= iterations; ++n) {
    if (progress != nullptr) {
      std::fprintf(progress, "Iteration %d\n", n);
      std::fflush(progress);
    }
    for (std::size_t j = 0; j < cols; ++j) {
      for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t k = j * rows + i;
        const double p = z[k].real();
        const double q = z[k].imag();
        // A NaN modulus fails this test and the marking test alike, so such a point stops moving
        // and keeps 255.
        if (std::hypot(p, q) <= radius) {
          const double u = c[k].real();
          const double v = c[k].imag();
          // The fast kernels repeat these operations in this order; regrouping them would change
          // the rounding and break the bit-for-bit match.
          z[k] = {u + (p * p - q * q), v + (p * q + p * q)};
        }
      }
    }
    for (std::size_t j = 0; j < cols; ++j) {
      for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t k = j * rows + i;
        if (colour[k] == never_escaped && std::hypot(z[k].real(), z[k].imag()) > radius) {
          // Escaping at iteration 3 of 100 gives 2 * 254 / 100 = 5.
          colour[k] = escape_colour(n, iterations);
        }
      }
    }
  }

  for (std::size_t k = 0; k < points; ++k) {
    logfractal.data()[k] = std::log(static_cast<double>(colour[k]));
  }
}

}  // namespace fractal
