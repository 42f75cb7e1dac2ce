/*
 * Iterates every point of the grid in lockstep, one update pass and one marking pass per
 * iteration, and turns the recorded escapes into values only after the last iteration. The
 * per-point arrays for iterate, parameter, colour, escape iteration and modulus share one
 * column-major index. The classic entry point delegates to the general one with a default rule.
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
  escape_values_plain(x, y, iterations, radius, EscapeRule{}, progress, logfractal);
}

void escape_values_plain(const gridkit::RealMatrix& x, const gridkit::RealMatrix& y,
                         int iterations, double radius, const EscapeRule& rule,
                         std::FILE* progress, gridkit::RealMatrix& out) {
  const std::size_t rows = static_cast<std::size_t>(x.rows());
  const std::size_t cols = static_cast<std::size_t>(x.cols());
  const std::size_t points = rows * cols;

  std::vector<std::complex<double>> z(points);
  for (std::size_t k = 0; k < points; ++k) z[k] = {x.data()[k], y.data()[k]};
  // Copied before the loop starts overwriting z, which holds the starting coordinates only until
  // then.
  const std::vector<std::complex<double>> c =
      rule.julia ? std::vector<std::complex<double>>(points, *rule.julia) : z;
  std::vector<std::int32_t> colour(points, never_escaped);
  std::vector<int> marked_at(points, 0);
  std::vector<double> modulus(points, 0.0);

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
        // A point outside the radius is frozen, so its iterate stops growing. A NaN modulus fails
        // this test and the marking test alike, leaving the point as never escaping.
        if (std::hypot(p, q) <= radius) {
          const double u = c[k].real();
          const double v = c[k].imag();
          // Both parts use the old p and q. With c = 1 and radius 2, z goes 1, 2, 5: the 2 is
          // still inside, so the point is marked at n = 2.
          z[k] = {u + (p * p - q * q), v + (p * q + p * q)};
        }
      }
    }
    for (std::size_t j = 0; j < cols; ++j) {
      for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t k = j * rows + i;
        const double h = std::hypot(z[k].real(), z[k].imag());
        // 255 can double as the unmarked state because escape colours stop at 253.
        if (colour[k] == never_escaped && h > radius) {
          colour[k] = escape_colour(n, iterations);
          // Kept beside the colour, which can merge iterations: of 1000, n = 1 to 4 all get colour
          // 0.
          marked_at[k] = n;
          modulus[k] = h;
        }
      }
    }
  }

  const EscapeValues values(rule.values, iterations, radius);
  for (std::size_t k = 0; k < points; ++k) {
    // Colour 0, as for any escape at iteration 1, gives minus infinity here. In the other kinds
    // marked_at 0 means no escape, since n starts at 1.
    out.data()[k] = rule.values == ValueKind::classic
                        ? std::log(static_cast<double>(colour[k]))
                        : (marked_at[k] == 0 ? values.never_escaped()
                                             : values.escaped(static_cast<std::uint32_t>(
                                                                  marked_at[k]),
                                                              modulus[k]));
  }
}

}  // namespace fractal
