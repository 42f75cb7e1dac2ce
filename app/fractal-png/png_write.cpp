#include "png_write.hpp"

#include <png.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "gridkit/utils.hpp"

namespace fractal_png {

static_assert(max_png_side == PNG_USER_WIDTH_MAX && max_png_side == PNG_USER_HEIGHT_MAX);

std::string encode_png(const Image& image, std::vector<unsigned char>& png) {
  if (image.width < 1 || image.height < 1 ||
      image.rgb.size() !=
          3 * static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
    return "the picture is empty or its pixel buffer does not match its size";
  }
  if (image.width > max_png_side || image.height > max_png_side) {
    return "a PNG holds at most " + std::to_string(max_png_side) + " pixels each way";
  }

  // The simplified API keeps libpng's longjmp-based error handling inside
  // libpng, away from C++ objects. Encoding into memory leaves the file to
  // OutputFile, which replaces it whole or not at all (libpng's own file
  // writer removes the path on failure, whatever it was). A buffer of the
  // largest size the encoding can take is filled in one pass.
  png_image info{};
  info.version = PNG_IMAGE_VERSION;
  info.width = static_cast<png_uint_32>(image.width);
  info.height = static_cast<png_uint_32>(image.height);
  info.format = PNG_FORMAT_RGB;
  png.resize(PNG_IMAGE_PNG_SIZE_MAX(info));
  png_alloc_size_t size = png.size();
  if (png_image_write_to_memory(&info, png.data(), &size, 0, image.rgb.data(),
                                static_cast<png_int_32>(3 * image.width), nullptr) == 0) {
    std::string reason = info.message;
    png_image_free(&info);
    png.clear();
    return reason.empty() ? std::string("libpng could not encode it") : reason;
  }
  png.resize(size);
  return {};
}

std::string write_png(const std::string& path, const Image& image, bool sync) {
  std::vector<unsigned char> png;
  if (std::string why = encode_png(image, png); !why.empty()) return why;
  gridkit::OutputFile file("fractal-png", path, {.sync = sync, .dash_is_stdout = true});
  // In pieces, as the matrix text is written: the time spent writing is
  // spent on the unnamed temporary, away from the moment of the rename.
  constexpr std::size_t piece = std::size_t{1} << 16;
  const auto* const bytes = reinterpret_cast<const char*>(png.data());
  for (std::size_t at = 0; at < png.size(); at += piece) {
    if (const int err = file.write(bytes + at, std::min(piece, png.size() - at)); err != 0) {
      file.fail(err);
    }
  }
  file.commit();
  return {};
}

}  // namespace fractal_png
