// fractal --png: the picture computed and drawn in one run.
#pragma once

#include <string>

#include "drawing_options.hpp"
#include "run.hpp"

namespace fractal {

// The picture of a run.
struct PictureConfig {
  std::string path;  // the PNG file, "-" for standard output; empty: no picture
  fractal_png::Drawing drawing;
};

// The grid a picture of `config` is computed on: K times its points each way.
[[nodiscard]] RunConfig sample_grid(const RunConfig& config, int supersample);

// Draws config's values (config.values; its grid as sample_grid gives it) as
// fractal-png draws them from the same run's matrix of that grid with the
// same colour map, interior, map and supersampling: the same pixels, square
// ones (fractal_png::square_pixel_size of config's own width and height and
// window), into picture.path, an 8-bit RGB PNG (config.sync: durable). The
// picture is written while it is computed, top row first, and never held
// whole. A map that needs the whole picture's distribution (every map of
// classic values, histogram, linear and log) takes it from a first pass,
// which keeps the values in an unnamed temporary file in $TMPDIR (else
// /tmp), 8 bytes a point, for the drawing; where there can be none, or it
// would pass a quarter of the physical memory, the drawing computes them
// again. Writes no other file and nothing on standard output.
//
// Returns 0. A file that cannot be opened or written, memory that cannot be
// had, or a picture no PNG can hold end the process with a diagnostic on
// standard error and status 2, the file untouched. Memory: the encoder's
// (png_stream::PngStream), two bands of 3 bytes a point (2^21 points or K
// rows of the sample grid, whichever is more) and a third one's resampled
// rows, and per thread a row of
// values, a tile's storage and a histogram of up to 1 MB; never the whole
// picture. The configs are taken as valid (sample_grid's width and height at
// most INT_MAX).
int draw_png(const RunConfig& config, const PictureConfig& picture);

}  // namespace fractal
