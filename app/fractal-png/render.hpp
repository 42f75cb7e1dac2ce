// Turning the fractal's matrix of values into pixels: colour tables, the checks
// made on the two input matrices, and the mapping of values to RGB rows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gridkit/types.hpp"

namespace fractal_png {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A named 256-entry colour table, entry 0 for the smallest value.
struct Colormap {
  std::string_view name;
  const std::array<Rgb, 256>* table;
};

// The built-in colour maps, the default ("viridis") first. Each runs from dark
// to light with steadily rising lightness. viridis and magma are the
// published 256-entry maps of those names, each channel rounded to the
// nearest 8-bit value; grey rises linearly in CIE lightness. Static storage;
// allocates nothing.
const std::array<Colormap, 3>& colormaps() noexcept;

// The built-in map called `name` (exact, case-sensitive match), or nullptr.
const Colormap* find_colormap(std::string_view name) noexcept;

// Parses a colour written as six hexadecimal digits RRGGBB, optionally after a
// '#' ("000000", "#ff8000"); any other text gives std::nullopt.
std::optional<Rgb> parse_colour(std::string_view text) noexcept;

// An 8-bit RGB picture: height rows of width pixels, the top row first, each
// pixel three bytes r, g, b; rgb.size() == 3 * width * height.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// Checks that d can be drawn: set, with 1 to max_png_side rows and columns,
// and no value NaN or +Infinity (-Infinity, the logarithm of colour 0, is
// drawn). Returns an empty text when it can, else a sentence saying what is
// wrong (without the file name). Allocates only the message.
std::string check_fractal(const gridkit::RealMatrix& d);

// Checks the window matrix c: 4 x 1, holding x_min, x_max, y_min, y_max, all
// finite, with x_min < x_max and y_min < y_max. Returns an empty text when it
// is valid, else a sentence saying what is wrong (without the file name), as
// "x_min on line 1 is 1 and must be less than x_max on line 2, which is -2".
// Allocates only the message.
std::string check_window(const gridkit::RealMatrix& c);

// The first table entry that escaping points are drawn in. The maps' darkest
// entries are left out so that no escaping point is drawn in (nearly) the
// black of the default interior: magma starts at 0, 0, 4 and grey at black,
// their entry 32 is clearly lighter.
inline constexpr int first_escape_entry = 32;

// Draws d one pixel per element: column j of d is pixel column j - 1 (left to
// right) and row i of d is pixel row rows - i, so row 1 is the bottom row of
// the picture. -Infinity (a point that escaped at once) is drawn in entry
// first_escape_entry of map's table. Of the other values, those equal to the
// largest value hi (the points that never escaped) are drawn in `interior`,
// and every other value v in entry
// first_escape_entry + round((255 - first_escape_entry) (v - lo) / (hi - lo))
// of map's table, lo being the smallest of them. A matrix of one value is drawn all in `interior`,
// unless that value is -Infinity. d should pass check_fractal; another
// non-finite value gets some table colour but never undefined behaviour.
// Allocates the picture (3 bytes per element); throws std::bad_alloc when
// that memory cannot be had.
Image render(const gridkit::RealMatrix& d, const Colormap& map, Rgb interior);

}  // namespace fractal_png
