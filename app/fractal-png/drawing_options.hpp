// The drawing options that fractal-png and fractal --png share: their --help
// lines and the reading of their values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "colormaps.hpp"
#include "value_map.hpp"

namespace fractal_png {

// The largest --supersample.
inline constexpr int max_supersample = 8;

// How a picture is drawn from its values.
struct Drawing {
  const Colormap* colormap = colormaps().data();  // the first map is the default
  Rgb interior{0, 0, 0};
  std::optional<MapChoice> map;  // none: default_map of the values' kind
  int supersample = 1;           // K: a pixel is the average of K x K points
};

// The --help lines of --colormap, --interior, --map and --supersample, each
// line indented as the programs' other options and ending in a newline.
// `samples` says what the K x K points are ("points of the matrix", say).
std::string drawing_usage(std::string_view samples);

// The option codes of the drawing options, for a program's getopt table.
enum DrawingCode : int {
  colormap_option = 512,
  interior_option,
  map_option,
  supersample_option,
};

// Reads the value of the drawing option `code` into `drawing`. Returns an
// empty text, else one sentence saying what is wrong with `value`, as
// "unknown colour map 'jet' (see --help for the names)". Allocates only the
// texts.
std::string read_drawing_option(int code, std::string_view value, Drawing& drawing);

// What a drawing option without its value lacks: "option '--map' needs a map:
// histogram, linear, log or cycle=P", with `shown` the option as typed.
std::string missing_drawing_value(int code, const std::string& shown);

}  // namespace fractal_png
