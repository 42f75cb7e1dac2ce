// Turning the fractal's matrix of values into pixels: the checks made on the
// two input matrices, and the drawing of the values as RGB rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "colormaps.hpp"
#include "gridkit/types.hpp"
#include "square_pixels.hpp"
#include "value_kind.hpp"
#include "value_map.hpp"

namespace fractal_png {

// An 8-bit RGB picture: height rows of width pixels, the top row first, each
// pixel three bytes r, g, b; rgb.size() == 3 * width * height.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// check_values(d, ValueKind::classic): set, with 1 to max_png_side rows and
// columns, and no value NaN or +Infinity (-Infinity, the logarithm of colour
// 0, is drawn).
std::string check_fractal(const gridkit::RealMatrix& d);

// Checks the window matrix c: 4 x 1, holding x_min, x_max, y_min, y_max, all
// finite, with x_min < x_max and y_min < y_max. Returns an empty text when it
// is valid, else a sentence saying what is wrong (without the file name), as
// "x_min on line 1 is 1 and must be less than x_max on line 2, which is -2".
// Allocates only the message.
std::string check_window(const gridkit::RealMatrix& c);

// The map of d's values as values of `kind` under `map` (one ValueSummary of
// them all). Allocates the map's histogram (std::bad_alloc).
ValueMap map_values(const gridkit::RealMatrix& d, ValueKind kind, const MapChoice& map);

// Draws d at `size`: column j of d is pixel column j - 1 (left to right) and
// row i of d is pixel row rows - i, so row 1 is the bottom row, each point in
// entry map.entry(v) of colormap's table or in `interior`; then, unless size
// is d.cols() x d.rows(), the rows resampled to it by RowResampler. size is 1
// to max_png_side each way. Allocates the picture (3 bytes a pixel) and a few
// rows; throws std::bad_alloc when that memory cannot be had.
Image render(const gridkit::RealMatrix& d, const ValueMap& map, const Colormap& colormap,
             Rgb interior, PictureSize size);

// Draws d one pixel per point as classic values under their linear map, as
// fractal-png always has: -Infinity (a point that escaped at once) in entry
// first_escape_entry of map's table; of the other values, those equal to the
// largest value hi (the points that never escaped) in `interior`, and every
// other value v in entry
// first_escape_entry + round((255 - first_escape_entry) (v - lo) / (hi - lo)),
// lo being the smallest of them. A matrix of one value is drawn all in
// `interior`, unless that value is -Infinity. d should pass check_fractal;
// another non-finite value gets some table colour but never undefined
// behaviour. Allocates the picture (3 bytes per element); throws
// std::bad_alloc when that memory cannot be had.
Image render(const gridkit::RealMatrix& d, const Colormap& map, Rgb interior);

}  // namespace fractal_png
