#include "picture_npy.hpp"

#include <cmath>
#include <cstring>

namespace fractal::detail {

PictureNpy::PictureNpy() noexcept {
  for (int c = 0; c < 256; ++c) {
    const double v = std::log(static_cast<double>(c));
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    // Little-endian, whatever the machine.
    for (std::size_t k = 0; k < unit_bytes; ++k) {
      units_[c][k] = static_cast<char>(bits >> (8 * k));
    }
  }
}

std::size_t PictureNpy::format(std::size_t count, const std::uint8_t* colour,
                               char* out) const noexcept {
  for (std::size_t k = 0; k < count; ++k) std::memcpy(out + k * unit_bytes, units_[colour[k]], unit_bytes);
  return count * unit_bytes;
}

}  // namespace fractal::detail
