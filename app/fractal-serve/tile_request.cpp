/*
 * Turns the texts of a tile's URL into a checked Tile, and a Tile into PNG bytes. Reading stops at
 * the first problem: parameter names are checked first, then the position, then each option. The
 * order of the options matters, since the kind of values settles the default map and whether a
 * radius is acceptable, and the key is built last from the parsed results. Drawing checks nothing
 * again and relies on the Tile being complete, its colour map pointer included. The functions
 * share no mutable state.
 */
#include "tile_request.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <system_error>
#include <vector>

#include "png_run.hpp"
#include "png_stream.hpp"
#include "scanner.hpp"

namespace fractal_serve {

namespace {

using command_line::quoted;

// The largest |X| (and |Y|) of a pixel whose coordinate is an exact double.
constexpr std::int64_t exact_limit = std::int64_t{1} << 53;

// Succeeds only when the whole text is consumed: "12a" fails although from_chars reads 12 from it,
// and may leave that 12 in `value`. Empty text, a leading blank or plus sign, and a number out of
// T's range fail too.
template <class T>
bool read_number(std::string_view text, T& value) {
  const char* const end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, value);
  return r.ec == std::errc{} && r.ptr == end;
}

// from_chars accepts "inf" and "nan" for a double, hence the extra test.
bool read_finite(std::string_view text, double& value) {
  return read_number(text, value) && std::isfinite(value);
}

// A double as the shortest text that reads back as it.
std::string shortest(double v) {
  // The longest shortest form of a double takes 24 characters, as -2.2250738585072014e-308 does,
  // so to_chars cannot run out of room here.
  std::array<char, 32> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return {buf.data(), r.ptr};
}

// The parameters a tile takes.
constexpr std::array<std::string_view, 7> known = {"iterations", "values",   "map",  "colormap",
                                                   "interior",   "radius",   "julia"};

// The tile's column or row `text` (`name` x or y): a whole number whose
// pixels lie within exact_limit.
std::string read_position(std::string_view name, std::string_view text, std::int64_t& value) {
  if (!read_number(text, value)) {
    return std::string(name) + ": " + quoted(text) + " is not a whole number";
  }
  const std::int64_t per = tile_size;
  // Divides the limit instead of multiplying `value`, which could overflow. The range is -2^45 to
  // 2^45 - 1: the last column's final pixel is 256 * (2^45 - 1) + 255 = 2^53 - 1. The products in
  // read_tile rely on this check.
  if (value < -exact_limit / per || value > (exact_limit - per + 1) / per) {
    return std::string(name) + ": tile " + std::string(text) +
           " lies past the limit of double precision (its pixels' coordinates are no longer "
           "exact doubles)";
  }
  return {};
}

}  // namespace

TileRequest read_tile(std::string_view z, std::string_view x, std::string_view y,
                      const Query& query, int max_iterations) {
  TileRequest r;
  // Returns a copy of r whose tile is still empty, as r.tile is set only at the very end.
  const auto fail = [&r](std::string why) {
    r.error = std::move(why);
    return r;
  };
  // upper_bound skips the entries of equal name, so each distinct name is looked at once.
  for (auto it = query.begin(); it != query.end(); it = query.upper_bound(it->first)) {
    bool ok = false;
    for (const std::string_view k : known) ok = ok || it->first == k;
    if (!ok) return fail(it->first + ": unknown parameter (see /api/limits)");
    if (query.count(it->first) > 1) return fail(it->first + ": given more than once");
  }
  // Points into `query`, or is null when the parameter is absent. Duplicates were refused above,
  // so the value found is the only one.
  const auto param = [&query](std::string_view name) -> const std::string* {
    const auto it = query.find(std::string(name));
    return it == query.end() ? nullptr : &it->second;
  };

  Tile t;
  if (!read_number(z, t.zoom) || t.zoom < 0) {
    return fail("z: " + quoted(z) + " is not a zoom from 0 to " + std::to_string(max_zoom));
  }
  if (t.zoom > max_zoom) {
    return fail("z: zoom " + std::string(z) + " is past the limit of double precision (at most " +
                std::to_string(max_zoom) + ")");
  }
  if (std::string why = read_position("x", x, t.column); !why.empty()) return fail(why);
  if (std::string why = read_position("y", y, t.row); !why.empty()) return fail(why);

  fractal::RunConfig& g = t.grid;
  g.width = tile_size;
  g.height = tile_size;
  g.values = fractal::ValueKind::smooth;
  g.quiet = true;
  // At zoom 0 a pixel is 2^-6 wide and a tile spans 4 units. Column -1 has left = -256, so x_min =
  // -4 and x_max = -1/64: the bounds are the centres of the first and last pixels, not the edge
  // shared with the next tile. Scaling by a power of two keeps them exact.
  const int step_exponent = -(t.zoom + 6);
  const std::int64_t left = t.column * tile_size;
  const std::int64_t top = t.row * tile_size;
  g.x_min = std::ldexp(static_cast<double>(left), step_exponent);
  g.x_max = std::ldexp(static_cast<double>(left + tile_size - 1), step_exponent);
  // Rows count downwards while y grows upwards, hence the signs: row -1 has top = -256, giving
  // y_max = 4 and y_min = 1/64.
  g.y_max = -std::ldexp(static_cast<double>(top), step_exponent);
  g.y_min = -std::ldexp(static_cast<double>(top + tile_size - 1), step_exponent);

  if (const std::string* v = param("iterations")) {
    if (!read_number(*v, g.iterations) || g.iterations < 1) {
      return fail("iterations: " + quoted(*v) + " is not a whole number from 1 to " +
                  std::to_string(max_iterations));
    }
    if (g.iterations > max_iterations) {
      return fail("iterations: " + *v + " is above this server's limit of " +
                  std::to_string(max_iterations) + " (--max-iterations)");
    }
  }
  if (const std::string* v = param("values")) {
    const std::optional<fractal_png::ValueKind> kind = fractal_png::parse_value_kind(*v);
    if (!kind) return fail("values: " + quoted(*v) + " is not classic, count or smooth");
    g.values = *kind == fractal_png::ValueKind::classic ? fractal::ValueKind::classic
               : *kind == fractal_png::ValueKind::count ? fractal::ValueKind::count
                                                        : fractal::ValueKind::smooth;
  }
  // Must follow the reading of "values", so that values=classic without a map gets linear; a map
  // given explicitly then replaces this default.
  const fractal_png::ValueKind kind = fractal::picture_kind(g.values);
  t.map.kind = kind == fractal_png::ValueKind::classic ? fractal_png::MapKind::linear
                                                       : fractal_png::MapKind::log;
  if (const std::string* v = param("map")) {
    const fractal_png::ParsedMap m = fractal_png::parse_map(*v);
    if (!m.map) return fail("map: " + m.error);
    if (m.map->kind == fractal_png::MapKind::histogram) {
      return fail(
          "map: histogram needs the distribution of the whole picture, which a tile cannot "
          "know; give linear, log or cycle=P");
    }
    t.map = *m.map;
  }
  // The default is the first entry of the table, so reordering the table changes the tiles that
  // name no colour map.
  t.colormap = fractal_png::colormaps().data();
  if (const std::string* v = param("colormap")) {
    t.colormap = fractal_png::find_colormap(*v);
    if (t.colormap == nullptr) return fail("colormap: unknown colour map " + quoted(*v));
  }
  if (const std::string* v = param("interior")) {
    const std::optional<fractal_png::Rgb> c = fractal_png::parse_colour(*v);
    if (!c) return fail("interior: " + quoted(*v) + " is not a colour RRGGBB");
    t.interior = *c;
  }
  if (const std::string* v = param("radius")) {
    if (!read_finite(*v, g.radius) || !(g.radius > 0)) {
      return fail("radius: " + quoted(*v) + " is not a finite number > 0");
    }
  }
  // Stands outside the radius block because it depends on two parameters: radius=1 alone is
  // refused, smooth being the default, while radius=1 with values=count passes.
  if (g.values == fractal::ValueKind::smooth && !(g.radius > 1)) {
    return fail("radius: smooth values need a radius > 1");
  }
  if (const std::string* v = param("julia")) {
    // Splits at the first comma; in "1,2,3" the second part is "2,3", which read_finite refuses
    // because text is left over.
    const std::size_t comma = v->find(',');
    double re = 0;
    double im = 0;
    if (comma == std::string::npos || !read_finite(std::string_view(*v).substr(0, comma), re) ||
        !read_finite(std::string_view(*v).substr(comma + 1), im)) {
      return fail("julia: " + quoted(*v) + " is not two finite numbers RE,IM");
    }
    g.julia = std::complex<double>(re, im);
  }

  // Built from parsed values, not the URL's texts, so radius=10 and radius=1e1 share a key, as do
  // an omitted parameter and its default spelled out. A new parameter that alters the picture must
  // be added here, or different pictures would get the same key.
  t.key = std::to_string(t.zoom) + '/' + std::to_string(t.column) + '/' +
          std::to_string(t.row) + '/' + std::to_string(g.iterations) + '/' +
          std::string(fractal_png::kind_name(kind)) + '/' + fractal_png::map_name(t.map) + '/' +
          std::string(t.colormap->name) + '/' + std::to_string(t.interior.r) + ',' +
          std::to_string(t.interior.g) + ',' + std::to_string(t.interior.b) + '/' +
          shortest(g.radius);
  // Appended only when given, which keeps julia=0,0 distinct from no Julia parameter.
  if (g.julia) t.key += '/' + shortest(g.julia->real()) + ',' + shortest(g.julia->imag());
  r.tile = std::move(t);
  return r;
}

fractal_png::ValueMap tile_colours(const Tile& tile) {
  const fractal_png::ValueKind kind = fractal::picture_kind(tile.grid.values);
  // Fed just the two ends of the range, never the pixels, so the result depends on kind, map and
  // iterations but not on position: neighbouring tiles colour equal values alike. With count
  // values and 100 iterations the ends are 1 and 100.
  fractal_png::ValueSummary range(kind, tile.map);
  const auto n = static_cast<double>(tile.grid.iterations);
  switch (kind) {
    case fractal_png::ValueKind::classic:
      range.add(std::log(1.0));
      range.add(std::log(255.0));  // the interior's value
      break;
    case fractal_png::ValueKind::count:
      range.add(1.0);
      range.add(n);
      break;
    case fractal_png::ValueKind::smooth:
      range.add(0.0);
      range.add(n);
      break;
  }
  return fractal_png::ValueMap(range);
}

std::optional<std::string> draw_tile(const Tile& tile, const std::function<bool()>& go_on) {
  std::vector<std::uint8_t> rgb(std::size_t{3} * tile_size * tile_size);
  // When the drawing is stopped, rgb may be incomplete, so nothing is encoded.
  if (!fractal::draw_rows(tile.grid, tile_colours(tile), *tile.colormap, tile.interior, 1, go_on,
                          rgb.data())) {
    return std::nullopt;
  }
  std::string png;
  // The stream writes into `png`, which is declared first and so outlives it; finish() must come
  // after the rows and before `png` is returned.
  png_stream::PngStream stream(png, tile_size, tile_size, 1);
  stream.add_rows(rgb.data(), tile_size);
  stream.finish();
  return png;
}

}  // namespace fractal_serve
