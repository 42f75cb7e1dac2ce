// Writing a picture as a PNG file.
#pragma once

#include <string>

#include "render.hpp"

namespace fractal_png {

// The largest width and height of a picture: libpng's default limit on both.
inline constexpr int max_png_side = 1'000'000;

// Writes `image` (see Image) to the file `path` as an 8-bit RGB PNG, creating
// or replacing it. Returns an empty text on success; otherwise a sentence with
// libpng's or the operating system's reason, and no file is left behind.
// Allocates only libpng's working storage and the message.
std::string write_png(const std::string& path, const Image& image);

}  // namespace fractal_png
