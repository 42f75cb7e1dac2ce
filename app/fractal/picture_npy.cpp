/*
 * Turns points into little-endian doubles: colours by copying from a table of 256 logarithms that
 * the constructor fills, values by converting each one directly.
 */
#include "picture_npy.hpp"

#include <cmath>
#include <cstring>

namespace fractal::detail {

namespace {

// v's eight bytes, little-endian whatever the machine, at out.
void put(double v, char* out) noexcept {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  for (std::size_t k = 0; k < PictureNpy::unit_bytes; ++k) {
    // Byte k takes bits 8k to 8k + 7, lowest first, so 1.0 (0x3FF0000000000000) becomes six zero
    // bytes, then F0 and 3F.
    out[k] = static_cast<char>(bits >> (8 * k));
  }
}

}  // namespace

PictureNpy::PictureNpy() noexcept {
  for (int c = 0; c < 256; ++c) put(std::log(static_cast<double>(c)), units_[c]);
}

std::size_t PictureNpy::format(std::size_t count, const std::uint8_t* colour,
                               char* out) const noexcept {
  for (std::size_t k = 0; k < count; ++k) {
    std::memcpy(out + k * unit_bytes, units_[colour[k]], unit_bytes);
  }
  return count * unit_bytes;
}

std::size_t PictureNpy::format(std::size_t count, const double* value, char* out) noexcept {
  for (std::size_t k = 0; k < count; ++k) put(value[k], out + k * unit_bytes);
  return count * unit_bytes;
}

}  // namespace fractal::detail
