#include "png_write.hpp"

#include <png.h>

#include <cstdint>
#include <string>

namespace fractal_png {

static_assert(max_png_side == PNG_USER_WIDTH_MAX && max_png_side == PNG_USER_HEIGHT_MAX);

std::string write_png(const std::string& path, const Image& image) {
  if (image.width < 1 || image.height < 1 ||
      image.rgb.size() !=
          3 * static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
    return "the picture is empty or its pixel buffer does not match its size";
  }
  if (image.width > max_png_side || image.height > max_png_side) {
    return "a PNG holds at most " + std::to_string(max_png_side) + " pixels each way";
  }

  // The simplified API keeps libpng's longjmp-based error handling inside
  // libpng, away from C++ objects, and removes a half-written file.
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  if (png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(),
                              static_cast<png_int_32>(3 * image.width), nullptr) == 0) {
    std::string reason = png.message;
    png_image_free(&png);
    return reason.empty() ? std::string("libpng could not write it") : reason;
  }
  return {};
}

}  // namespace fractal_png
