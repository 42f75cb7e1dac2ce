// Internal: the picture as a NumPy .npy file, the values of the text file
// (the colours' logarithms, or the points' values) as little-endian doubles
// row by row after a fixed header
// (gridkit/matrix_text/write_npy.hpp), made from colours without the matrix.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gridkit/matrix_text/write_npy.hpp"

namespace fractal::detail {

// Point p (row-major, from 0) is the 8 bytes at offset(p), whatever the
// shape: the header has a fixed length.
class PictureNpy {
 public:
  static constexpr std::size_t unit_bytes = 8;

  // The 256 possible values, ln(0) = -Infinity to ln(255), once.
  PictureNpy() noexcept;

  [[nodiscard]] static std::uint64_t offset(std::uint64_t p) noexcept {
    return gridkit::npy_header_bytes + p * unit_bytes;
  }

  [[nodiscard]] static std::size_t room(std::size_t count) noexcept { return count * unit_bytes; }

  // Writes the values of `count` points, whose colours are colour[0, count),
  // to out; returns their length, room(count).
  std::size_t format(std::size_t count, const std::uint8_t* colour, char* out) const noexcept;

  // The same for points whose values are value[0, count).
  static std::size_t format(std::size_t count, const double* value, char* out) noexcept;

 private:
  char units_[256][unit_bytes];
};

}  // namespace fractal::detail
