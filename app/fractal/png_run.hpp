// fractal --png: the picture computed and drawn in one run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "drawing_options.hpp"
#include "run.hpp"
#include "value_map.hpp"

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

// The kind of fractal-png's values that the values of `kind` are.
fractal_png::ValueKind picture_kind(ValueKind kind);

// Draws config's grid in memory, one pixel per point, into rgb[0, 3 * width *
// height): the top row (the grid's last, at y_max) first, each point in entry
// colours.entry(v) of colormap's table or in `interior`. These are the pixels
// draw_png writes for config with supersampling 1 when the grid already has
// square pixels (square_pixel_size keeps its size) and `colours` is the map
// draw_png makes of the picture's values. The values are computed by
// compute_grid on `threads` threads (0: gridkit::thread_count()), go_on asked
// before each round of iterations (StopCheck::rounds). Returns true, or false
// when go_on stopped the work (rgb then untouched). Allocates the values (8
// bytes a point) and what compute_grid does (std::bad_alloc). The config is
// taken as valid, as by run().
bool draw_rows(const RunConfig& config, const fractal_png::ValueMap& colours,
               const fractal_png::Colormap& colormap, fractal_png::Rgb interior, int threads,
               const std::function<bool()>& go_on, std::uint8_t* rgb);

}  // namespace fractal
