/*
 * Reads the command line in one pass and fills in the Options, stopping at the first argument that
 * is wrong. Each argument from the scanner goes through two switches: the first, on its kind,
 * stores file names and returns the errors, and the second, on its code, applies an option that
 * was read properly. Codes that neither switch knows are passed to the drawing options' functions,
 * which share the table of long options. Later settings override earlier ones.
 */
#include "options.hpp"

#include <array>
#include <optional>
#include <string>

#include "scanner.hpp"

namespace fractal_png {

std::string usage() {
  return "Usage: fractal-png [OPTION]... [FRACTAL_FILE [COORD_FILE]]\n"
         "Draws the matrix written by fractal as a PNG with square pixels, the imaginary\n"
         "axis upwards and the real axis to the right. When the grid's proportions differ\n"
         "from the window's, the side whose points stand closer together is shrunk to\n"
         "the window's proportions, each pixel the average of the points it covers.\n"
         "\n"
         "  FRACTAL_FILE          the values to draw, matrix text or a .npy file, told\n"
         "                        apart by the .npy magic bytes (default fractal_ft.dat)\n"
         "  COORD_FILE            x_min, x_max, y_min, y_max, one per line\n"
         "                        (default coord_ft.dat)\n"
         "  -o, --output FILE     the PNG to write, - for standard output\n"
         "                        (default fractal.png)\n"
         "  --values KIND         what FRACTAL_FILE holds: classic (the logarithm of\n"
         "                        the colour, fractal's default), count (the escape\n"
         "                        iteration, 0 inside) or smooth (the continuous escape\n"
         "                        time, NaN inside); without it a file holding NaN is\n"
         "                        smooth, one of whole numbers from 0 with a 0 among\n"
         "                        them count (unless all are classic values), and any\n"
         "                        other classic\n" +
         drawing_usage("points of the matrix, whose sides K must divide") +
         "  --pixel-per-point     one pixel per grid point (per K x K points),\n"
         "                        whatever the proportions\n"
         "  -q, --quiet           no line on standard output for the picture written\n"
         "  --sync                make the picture durable (fsync) before exiting\n"
         "  -h, --help            show this text and exit\n"
         "  --version             show the version and exit\n"
         "\n"
         "A long option may be shortened to a prefix that no other option shares.\n"
         "Every message starts with 'fractal-png:'. Exit status: 0 on success, 2 for a\n"
         "bad command line or a picture that cannot be written, 1 for input that cannot\n"
         "be drawn.\n";
}

// The three parts are adjacent string literals joined at compile time, so the build must define
// FRACTAL_PNG_VERSION as a quoted literal.
std::string version() { return "fractal-png (gridkit) " FRACTAL_PNG_VERSION "\n"; }

namespace {

using command_line::quoted;

// Codes start at 256, above every character code, so none can be taken for 'h', 'q' or 'o'. They
// must also stay below 512, where DrawingCode begins, since both sets meet in one table and one
// switch.
enum LongCode : int {
  help_long = 256,
  version_long,
  quiet_long,
  output_long,
  sync_long,
  values_long,
  pixel_per_point_long
};

// With a null flag, getopt_long returns the last member of an entry as the option's code. The
// all-zero entry ends the table and must stay last; the array's size counts it, so a new option
// raises the 13.
constexpr std::array<option, 13> long_options = {{
    {"help", no_argument, nullptr, help_long},
    {"version", no_argument, nullptr, version_long},
    // "--v" is --version, as its shortest prefix, and not ambiguous with
    // --values; the exact name wins over the prefixes.
    {"v", no_argument, nullptr, version_long},
    {"quiet", no_argument, nullptr, quiet_long},
    {"output", required_argument, nullptr, output_long},
    {"colormap", required_argument, nullptr, colormap_option},
    {"interior", required_argument, nullptr, interior_option},
    {"sync", no_argument, nullptr, sync_long},
    {"values", required_argument, nullptr, values_long},
    {"map", required_argument, nullptr, map_option},
    {"supersample", required_argument, nullptr, supersample_option},
    {"pixel-per-point", no_argument, nullptr, pixel_per_point_long},
    {nullptr, 0, nullptr, 0},
}};

}  // namespace

std::string parse_options(std::span<const std::string_view> args, Options& options) {
  // File names seen so far: the first goes to fractal_path, the second to coord_path, and a third
  // is an error.
  int files = 0;
  // The colon after 'o' says that -o takes a value; -h and -q take none, so they can be grouped.
  command_line::Scanner scanner("fractal-png", args, "hqo:", long_options.data());
  while (const std::optional<command_line::Argument> a = scanner.next()) {
    const std::string& value = a->value;
    const std::string& shown = a->shown;
    switch (a->kind) {
      case command_line::Argument::Kind::operand:
        if (files == 2) {
          return "too many file names at " + quoted(value) +
                 ": give at most FRACTAL_FILE and COORD_FILE";
        }
        (files++ == 0 ? options.fractal_path : options.coord_path) = value;
        // Goes on to the next argument of the loop, past the second switch, since a file name has
        // no option code to apply.
        continue;
      case command_line::Argument::Kind::unknown:
        return "unknown option " + quoted(shown);
      case command_line::Argument::Kind::ambiguous:
        // For this kind, value holds the text that completes the message, not a value given to the
        // option.
        return "option " + quoted(shown) + " is ambiguous: " + value;
      case command_line::Argument::Kind::missing_value:
        switch (a->code) {
          case 'o':
          case output_long:
            return "option " + quoted(shown) + " needs a file name";
          case values_long:
            return "option " + quoted(shown) + " needs a kind: classic, count or smooth";
          default:
            // Any code left here is a drawing option, as the other options that require a value
            // have their cases above.
            return missing_drawing_value(a->code, shown);
        }
      case command_line::Argument::Kind::option:
        // Leaves the first switch only; the option is applied by the one below.
        break;
    }
    switch (a->code) {
      case 'h':
      case help_long:
        // Parsing goes on after this, so a wrong argument later on still gives an error instead of
        // the help.
        options.help = true;
        break;
      case version_long:
        options.version = true;
        break;
      case 'q':
      case quiet_long:
        options.quiet = true;
        break;
      case 'o':
      case output_long:
        // A value can be present and yet empty, as in "--output=", which does not count as a
        // missing one.
        if (value.empty()) return "option " + quoted(shown) + " needs a non-empty file name";
        options.output_path = value;
        break;
      case sync_long:
        options.sync = true;
        break;
      case pixel_per_point_long:
        options.pixel_per_point = true;
        break;
      case values_long:
        // Stored before it is tested: an unknown kind leaves values empty, which would otherwise
        // mean that the kind is inferred, so the error has to be returned here.
        options.values = parse_value_kind(value);
        if (!options.values) {
          return "unknown value kind " + quoted(value) + ": give classic, count or smooth";
        }
        break;
      default:
        // An option added to the table needs a case above; without one its code would come here
        // and its value be read as that of --supersample.
        if (std::string why = read_drawing_option(a->code, value, options.drawing); !why.empty()) {
          return why;
        }
        break;
    }
  }
  return {};
}

}  // namespace fractal_png
