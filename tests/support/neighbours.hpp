// Test support: the doubles around a value, where rounding and comparisons
// change their answers.
#pragma once

#include <cmath>
#include <vector>

namespace gridkit::test {

// Appends x and its n - 1 nearest doubles below and above it, each pair in
// turn (x itself twice, first).
inline void append_neighbours(std::vector<double>& out, double x, int n) {
  double below = x;
  double above = x;
  for (int k = 0; k < n; ++k) {
    out.push_back(below);
    out.push_back(above);
    below = std::nextafter(below, 0.0);
    above = std::nextafter(above, INFINITY);
  }
}

}  // namespace gridkit::test
