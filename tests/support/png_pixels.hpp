// Test support: a PNG file's pixels as libpng reads them.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gridkit::test {

// An 8-bit RGB picture, top row first: rgb.size() == 3 * width * height.
struct PngPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

namespace detail {

// The pixels of a PNG whose reading `began` (begin_read's result) on `png`.
inline PngPixels finish_reading(png_image& png, int began) {
  if (began == 0) return {};
  png.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(png));
  if (png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr) == 0) {
    png_image_free(&png);
    return {};
  }
  return {static_cast<int>(png.width), static_cast<int>(png.height), std::move(rgb)};
}

}  // namespace detail

// The pixels of the PNG at `path` through libpng's simplified reader, as
// 8-bit RGB; an empty picture when libpng cannot read it.
inline PngPixels png_pixels(const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  return detail::finish_reading(png, png_image_begin_read_from_file(&png, path.c_str()));
}

// The pixels of a PNG held in memory, likewise.
inline PngPixels png_pixels_of(const std::string& bytes) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  return detail::finish_reading(png,
                                png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()));
}

}  // namespace gridkit::test
