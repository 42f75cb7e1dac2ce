// Writing a picture as a PNG file.
#pragma once

#include <string>
#include <vector>

#include "render.hpp"

namespace fractal_png {

// The largest width and height of a picture: libpng's default limit on both.
inline constexpr int max_png_side = 1'000'000;

// Encodes `image` (see Image) as an 8-bit RGB PNG into `png`, replacing what
// it held. Returns an empty text on success, else a sentence saying why not
// (an empty or inconsistent image, a side above max_png_side, libpng's
// reason). Allocates the encoded bytes (at most a little more than the
// image's own) and libpng's working storage; throws std::bad_alloc when that
// memory cannot be had.
std::string encode_png(const Image& image, std::vector<unsigned char>& png);

// Encodes `image` and writes it to the file `path` through gridkit::OutputFile,
// creating or replacing it: the file is then complete, or keeps its earlier
// contents (see OutputFile for links, devices and the rest). Returns an empty
// text on success and the sentence of encode_png when the image cannot be
// encoded, in which case nothing is opened. A file that cannot be opened,
// written or replaced throws OutputFile's gridkit::text_file_error
// ("fractal-png: cannot write 'path': reason"), the earlier file kept. "-"
// is standard output; `sync` makes the file durable (OutputOptions::sync).
std::string write_png(const std::string& path, const Image& image, bool sync = false);

}  // namespace fractal_png
