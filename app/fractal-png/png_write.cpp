/*
 * Checks that the image is consistent, then encodes its rows into the output file. Both checks
 * precede the file object, so a refused picture never gets as far as the output.
 */
#include "png_write.hpp"

#include <cstddef>
#include <string>

#include "gridkit/utils.hpp"

namespace fractal_png {

std::string write_png(const std::string& path, const Image& image, bool sync) {
  if (std::string why = png_stream::size_problem(image.width, image.height); !why.empty()) {
    return why;
  }
  // Three bytes a pixel, widened first so that the product is not computed in int.
  const std::size_t row = 3 * static_cast<std::size_t>(image.width);
  if (image.rgb.size() != row * static_cast<std::size_t>(image.height)) {
    return "the picture's pixel buffer does not match its size";
  }
  gridkit::OutputFile file("fractal-png", path, {.sync = sync, .dash_is_stdout = true});
  png_stream::PngStream png(file, image.width, image.height, gridkit::thread_count());
  png.add_rows(image.rgb.data(), static_cast<std::size_t>(image.height));
  png.finish();
  // Comes last, once the stream is finished.
  file.commit();
  return {};
}

}  // namespace fractal_png
