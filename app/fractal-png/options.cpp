#include "options.hpp"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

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

// getopt_long's codes: the short options as themselves, the long ones above
// every character, so that an error names which form was typed.
constexpr int operand = 1;  // a file name, returned in order ('-' in the option string)
enum LongCode : int { help_long = 256, output_long, colormap_long, interior_long };

constexpr std::array<option, 5> long_options = {{
    {"help", no_argument, nullptr, help_long},
    {"output", required_argument, nullptr, output_long},
    {"colormap", required_argument, nullptr, colormap_long},
    {"interior", required_argument, nullptr, interior_long},
    {nullptr, 0, nullptr, 0},
}};

// The name part of a long option as typed, "--name" of "--name=value".
std::string_view long_name(std::string_view typed) { return typed.substr(0, typed.find('=')); }

}  // namespace

std::string parse_options(std::span<const std::string_view> args, Options& options) {
  // getopt_long takes NUL-terminated texts after a program name.
  std::vector<std::string> text{"fractal-png"};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv(text.size() + 1, nullptr);
  for (std::size_t k = 0; k < text.size(); ++k) argv[k] = text[k].data();
  const int argc = static_cast<int>(text.size());

  int files = 0;
  const auto add_file = [&](std::string_view name) -> std::string {
    if (files == 2) {
      return "too many file names at " + quoted(name) +
             ": give at most FRACTAL_FILE and COORD_FILE";
    }
    (files++ == 0 ? options.fractal_path : options.coord_path) = name;
    return {};
  };

  opterr = 0;  // the messages below name the argument as it was typed
  optind = 0;  // a fresh scan
  for (;;) {
    const int code = getopt_long(argc, argv.data(), "-:ho:", long_options.data(), nullptr);
    if (code == -1) break;
    if (code == operand) {
      if (std::string why = add_file(optarg); !why.empty()) return why;
      continue;
    }
    // A long option is taken by getopt_long from any unambiguous prefix of
    // its name too; here it must be spelt in full. The argument that held it
    // is the one before its value when the value came separately.
    const bool separate = optarg != nullptr && optarg == argv[optind - 1];
    const std::string_view typed = argv[optind - (separate ? 2 : 1)];
    const bool is_long = code >= help_long ||
                         ((code == '?' || code == ':') && optopt >= help_long) ||
                         (code == '?' && optopt == 0);
    if (is_long) {
      const std::string_view name = long_name(typed);
      const bool spelt_out = std::any_of(long_options.begin(), long_options.end() - 1,
                                         [&](const option& o) { return name.substr(2) == o.name; });
      if (code == '?' || !spelt_out) return "unknown option " + quoted(typed);
    } else if (code == '?') {
      return "unknown option " + quoted(std::string{'-', static_cast<char>(optopt)});
    }
    const int which = code == ':' ? optopt : code;
    const std::string shown =
        is_long ? std::string(long_name(typed)) : std::string{'-', static_cast<char>(which)};
    if (code == ':') {
      switch (which) {
        case 'o':
        case output_long:
          return "option " + quoted(shown) + " needs a file name";
        case colormap_long:
          return "option " + quoted(shown) + " needs a colour map name";
        default:
          return "option " + quoted(shown) + " needs a colour RRGGBB";
      }
    }
    const std::string_view value = optarg != nullptr ? optarg : "";
    switch (which) {
      case 'h':
      case help_long:
        options.help = true;
        break;
      case 'o':
      case output_long:
        if (value.empty()) return "option " + quoted(shown) + " needs a non-empty file name";
        options.output_path = value;
        break;
      case colormap_long: {
        const Colormap* map = find_colormap(value);
        if (map == nullptr) {
          return "unknown colour map " + quoted(value) + " (see --help for the names)";
        }
        options.colormap = map;
        break;
      }
      default: {
        const std::optional<Rgb> rgb = parse_colour(value);
        if (!rgb) {
          return "option '--interior' needs a colour as six hex digits RRGGBB, not " +
                 quoted(value);
        }
        options.interior = *rgb;
        break;
      }
    }
  }
  // After "--" the rest are file names.
  for (int k = optind; k < argc; ++k) {
    if (std::string why = add_file(argv[k]); !why.empty()) return why;
  }
  return {};
}

}  // namespace fractal_png
