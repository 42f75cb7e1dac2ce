// A tile of the explorer's map: what its URL asks for, checked, and its
// drawing as a PNG.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "colormaps.hpp"
#include "run.hpp"
#include "value_kind.hpp"
#include "value_map.hpp"

namespace fractal_serve {

// Pixels a tile has each way.
inline constexpr int tile_size = 256;

// The deepest zoom: at zoom z a pixel is 2^-(z + 6) wide, and pixel column X
// lies at x = X * 2^-(z + 6) (row Y at y = -Y * 2^-(z + 6)), a double exactly
// while |X| <= 2^53. At zoom 46 that still holds for every pixel of
// the square |x|, |y| <= 2, which holds the Mandelbrot set; past it
// neighbouring pixels near the set would no longer be distinct doubles.
inline constexpr int max_zoom = 46;

// The iterations of a tile that does not say (fractal's default).
inline constexpr int default_iterations = fractal::max_iterations;

// A tile's query parameters, by name; a name may come more than once.
using Query = std::multimap<std::string, std::string>;

// A tile, checked.
struct Tile {
  int zoom = 0;
  std::int64_t column = 0;  // x of the URL: pixels 256 x ... 256 x + 255
  std::int64_t row = 0;     // y of the URL, likewise, downwards
  // Its 256 x 256 points: x_min the left column, y_max the top row, the
  // values, iterations, radius and Julia parameter asked for.
  fractal::RunConfig grid;
  const fractal_png::Colormap* colormap = nullptr;
  fractal_png::Rgb interior;
  fractal_png::MapChoice map;
  // Every parameter in one canonical text: two tiles drawn alike have the
  // same key.
  std::string key;
};

// The tile of zoom z, column x and row y (the URL's texts) with the query's
// parameters, each as the explorer's documentation gives it:
//   iterations=N      1 ... max_iterations (default 100)
//   values=KIND       classic, count or smooth (default smooth)
//   map=MAP           linear, log or cycle=P (default: linear for classic
//                     values, log for count and smooth); histogram is refused
//   colormap=NAME     a built-in colour map (default viridis)
//   interior=RRGGBB   the colour of points that never escape (default 000000)
//   radius=R          finite and > 0, > 1 for smooth values (default 10)
//   julia=RE,IM       finite: the Julia set of that c (default: none)
// z from 0 to max_zoom; x and y whole numbers whose pixels' coordinates are
// exact doubles (|256 x| and |256 x + 255| at most 2^53, likewise y).
// Returns the tile, or else a sentence that starts with the parameter's name
// and a colon, as "iterations: 5000 is above this server's limit of 1000
// (--max-iterations)"; a zoom or position past the precision of doubles
// says "limit of double precision". Allocates only texts.
struct TileRequest {
  std::optional<Tile> tile;
  std::string error;
};
TileRequest read_tile(std::string_view z, std::string_view x, std::string_view y,
                      const Query& query, int max_iterations);

// The colours of a tile's values. A tile cannot know the distribution of the
// values of the picture it belongs to, so linear and log spread a fixed range
// over the colour map: classic values from ln 1 to ln 255 (the interior),
// count and smooth from 0 (smooth) or 1 (count) to the iterations; cycle=P
// needs no range and colours every point as fractal --png does. Allocates
// nothing beyond the map.
fractal_png::ValueMap tile_colours(const Tile& tile);

// The tile drawn on the calling thread (the kernel of fractal --png) and
// encoded as an 8-bit RGB PNG. `go_on` is asked before each round of
// iterations (a round lasts up to about a fifth of a second); false stops
// the drawing, which then gives nothing. Allocates the tile's values, pixels
// and encoder (about 2 MB); throws std::bad_alloc.
std::optional<std::string> draw_tile(const Tile& tile, const std::function<bool()>& go_on);

}  // namespace fractal_serve
