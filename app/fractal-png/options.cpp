#include "options.hpp"

#include <optional>

namespace fractal_png {

std::string usage() {
  std::string names;
  for (const Colormap& map : colormaps()) {
    if (!names.empty()) names += ", ";
    names += map.name;
  }
  return "Usage: fractal-png [OPTION]... [FRACTAL_FILE [COORD_FILE]]\n"
         "Draws the matrix written by fractal as a PNG, one pixel per grid point, with\n"
         "the imaginary axis upwards and the real axis to the right.\n"
         "\n"
         "  FRACTAL_FILE          the values to draw (default fractal_ft.dat)\n"
         "  COORD_FILE            x_min, x_max, y_min, y_max, one per line\n"
         "                        (default coord_ft.dat)\n"
         "  -o, --output FILE     the PNG to write (default fractal.png)\n"
         "  --colormap NAME       colours of the escaping points, dark to light:\n"
         "                        " +
         names + " (default " + std::string(colormaps()[0].name) +
         ")\n"
         "  --interior RRGGBB     colour of the points that never escape, that is of\n"
         "                        the largest value (default 000000, black)\n"
         "  -h, --help            show this text and exit\n";
}

namespace {

// `text` between single quotes. Built by appending: GCC 12 gives a false
// -Wrestrict warning on "'" + std::string(...).
std::string quoted(std::string_view text) {
  std::string q(1, '\'');
  q.append(text);
  q.push_back('\'');
  return q;
}

// The value of an option given as "--name=value" or as "--name value"
// (consuming the next argument); std::nullopt when `arg` is not this option.
// Sets `missing` when the option is there but its value is not.
std::optional<std::string_view> option_value(std::span<const std::string_view> args, std::size_t& k,
                                             std::string_view long_name,
                                             std::string_view short_name, bool& missing) {
  const std::string_view arg = args[k];
  if (arg == long_name || (!short_name.empty() && arg == short_name)) {
    if (k + 1 >= args.size()) {
      missing = true;
      return std::string_view{};
    }
    return args[++k];
  }
  if (arg.size() > long_name.size() && arg.starts_with(long_name) && arg[long_name.size()] == '=') {
    return arg.substr(long_name.size() + 1);
  }
  return std::nullopt;
}

}  // namespace

std::string parse_options(std::span<const std::string_view> args, Options& options) {
  int files = 0;
  bool only_files = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view arg = args[k];
    const bool is_option = !only_files && arg.size() > 1 && arg.front() == '-';
    if (!is_option) {
      if (files == 2) {
        return "too many file names at " + quoted(arg) +
               ": give at most FRACTAL_FILE and COORD_FILE";
      }
      (files++ == 0 ? options.fractal_path : options.coord_path) = arg;
      continue;
    }
    if (arg == "--") {
      only_files = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      continue;
    }
    bool missing = false;
    if (auto out = option_value(args, k, "--output", "-o", missing)) {
      if (missing) return "option " + quoted(arg) + " needs a file name";
      if (out->empty()) return "option " + quoted(arg) + " needs a non-empty file name";
      options.output_path = *out;
    } else if (auto name = option_value(args, k, "--colormap", "", missing)) {
      if (missing) return "option " + quoted(arg) + " needs a colour map name";
      const Colormap* map = find_colormap(*name);
      if (map == nullptr) {
        return "unknown colour map " + quoted(*name) + " (see --help for the names)";
      }
      options.colormap = map;
    } else if (auto colour = option_value(args, k, "--interior", "", missing)) {
      if (missing) return "option " + quoted(arg) + " needs a colour RRGGBB";
      const std::optional<Rgb> rgb = parse_colour(*colour);
      if (!rgb) {
        return "option '--interior' needs a colour as six hex digits RRGGBB, not " +
               quoted(*colour);
      }
      options.interior = *rgb;
    } else {
      return "unknown option " + quoted(arg);
    }
  }
  return {};
}

}  // namespace fractal_png
