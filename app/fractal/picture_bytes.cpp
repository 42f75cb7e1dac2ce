/*
 * Fixes the text or .npy layout at construction, and works out a file's length without letting the
 * 64-bit arithmetic wrap.
 */
#include "picture_bytes.hpp"

namespace fractal::detail {

PictureBytes::PictureBytes(PictureFormat format, std::uint64_t width, std::uint64_t height)
    : npy_(format == PictureFormat::npy),
      header_(npy_ ? gridkit::npy_header(height, width) : std::string()),
      text_(width) {}

std::optional<std::uint64_t> PictureBytes::file_bytes(PictureFormat format, std::uint64_t width,
                                                      std::uint64_t height) noexcept {
  constexpr auto most = static_cast<std::uint64_t>(INT64_MAX);
  if (format == PictureFormat::npy) {
    // Both sides are below 2^31: the count fits.
    const std::uint64_t points = width * height;
    // Nearly 2^62 points times 8 bytes would wrap 64 bits, so the limit is divided instead.
    if (points > (most - gridkit::npy_header_bytes) / PictureNpy::unit_bytes) return {};
    return gridkit::npy_header_bytes + points * PictureNpy::unit_bytes;
  }
  const std::uint64_t line = width * PictureText::unit_bytes + 1;
  // A 10 x 2 picture has line = 261, so 522 bytes.
  if (height > most / line) return {};
  return height * line;
}

}  // namespace fractal::detail
