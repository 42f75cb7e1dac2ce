// Writing a picture as a PNG file.
#pragma once

#include <string>

#include "png_stream.hpp"
#include "render.hpp"

namespace fractal_png {

// The largest width and height of a picture (png_stream::max_side).
inline constexpr int max_png_side = png_stream::max_side;

// Encodes `image` (see Image) as an 8-bit RGB PNG (png_stream::PngStream, on
// gridkit::thread_count() threads) and writes it to the file `path` through
// gridkit::OutputFile, creating or replacing it: the file is then complete,
// or keeps its earlier contents (see OutputFile for links, devices and the
// rest). Returns an empty text on success, else a sentence saying why the
// image cannot be encoded (an empty or inconsistent image, a side above
// max_png_side), in which case nothing is opened. A file that cannot be
// opened, written or replaced throws OutputFile's gridkit::text_file_error
// ("fractal-png: cannot write 'path': reason"), the earlier file kept. "-"
// is standard output; `sync` makes the file durable (OutputOptions::sync).
// Allocates the encoder's bands (PngStream); throws std::bad_alloc when that
// memory cannot be had.
std::string write_png(const std::string& path, const Image& image, bool sync = false);

}  // namespace fractal_png
