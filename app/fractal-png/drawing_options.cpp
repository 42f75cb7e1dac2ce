/*
 * Turns the shared drawing options into help text, settings and error sentences. A program's own
 * parser passes on the option's code with its value, or with the option as typed when the value is
 * absent. Each value is checked in full before its field of the Drawing is set, so a refused value
 * leaves the earlier setting in place, and a repeated option overrides the one before.
 */
#include "drawing_options.hpp"

#include <charconv>
#include <string>
#include <system_error>

#include "scanner.hpp"

namespace fractal_png {

using command_line::quoted;

std::string drawing_usage(std::string_view samples) {
  std::string names;
  // Built from the table in its order, so the help shows "viridis, magma, grey" and names the
  // first as the default.
  for (const Colormap& map : colormaps()) {
    if (!names.empty()) names += ", ";
    names += map.name;
  }
  return "  --colormap NAME       colours of the escaping points, dark to light:\n"
         "                        " +
         names + " (default " + std::string(colormaps()[0].name) +
         ")\n"
         "  --interior RRGGBB     colour of the points that never escape (of classic\n"
         "                        values the largest; default 000000, black)\n"
         "  --map MAP             how values spread over the colour map: histogram\n"
         "                        (each colour as many points as another, at any\n"
         "                        depth), linear, log, or cycle=P (the colours repeat\n"
         "                        every P iterations); default histogram for count and\n"
         "                        smooth values, linear for classic ones\n"
         "  --supersample K       each pixel the average of the colours of K x K\n"
         "                        " +
         std::string(samples) + "\n                        (K from 1 to " +
         std::to_string(max_supersample) + ", default 1)\n";
}

std::string read_drawing_option(int code, std::string_view value, Drawing& drawing) {
  switch (code) {
    case colormap_option: {
      const Colormap* map = find_colormap(value);
      if (map == nullptr) {
        return "unknown colour map " + quoted(value) + " (see --help for the names)";
      }
      drawing.colormap = map;
      return {};
    }
    case interior_option: {
      const std::optional<Rgb> rgb = parse_colour(value);
      if (!rgb) {
        return "option '--interior' needs a colour as six hex digits RRGGBB, not " + quoted(value);
      }
      drawing.interior = *rgb;
      return {};
    }
    case map_option: {
      ParsedMap parsed = parse_map(value);
      if (!parsed.map) return parsed.error;
      drawing.map = parsed.map;
      return {};
    }
    // Takes supersample_option and also every code not listed above, so a caller must handle its
    // own options before calling.
    default: {
      int k = 0;
      // from_chars skips no blanks and stops at the first character that is no digit, so the end
      // test refuses "2x". An empty value or one too large for int sets ec, and k stays 0.
      const auto r = std::from_chars(value.data(), value.data() + value.size(), k);
      if (r.ec != std::errc() || r.ptr != value.data() + value.size() || k < 1 ||
          k > max_supersample) {
        return "option '--supersample' needs a whole number from 1 to " +
               std::to_string(max_supersample) + ", not " + quoted(value);
      }
      drawing.supersample = k;
      return {};
    }
  }
}

std::string missing_drawing_value(int code, const std::string& shown) {
  switch (code) {
    case colormap_option:
      return "option " + quoted(shown) + " needs a colour map name";
    case interior_option:
      return "option " + quoted(shown) + " needs a colour RRGGBB";
    case map_option:
      return "option " + quoted(shown) + " needs a map: histogram, linear, log or cycle=P";
    // As in the reader, supersample_option has no case of its own and ends here.
    default:
      return "option " + quoted(shown) + " needs a whole number K";
  }
}

}  // namespace fractal_png
