/*
 * Turns the command line into a CommandLine and holds the texts of --help and --version.
 * parse_options first reads every argument in turn, where small parsers each check one value and
 * return an empty string or the message to show, and the first message ends the parse. Only after
 * the last argument does it run the checks that need several options at once: the window's place,
 * the output names, the picture's limits and the radius that smooth values need. Options may thus
 * come in any order, and where one is repeated the last value stands. The line is meant for use
 * only when the returned string is empty.
 */
#include "options.hpp"

#include <unistd.h>

#include <array>
#include <charconv>
#include <cmath>
#include <complex>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "grid_request.hpp"
#include "gridkit/utils/output_file.hpp"
#include "png_stream.hpp"
#include "run_limits.hpp"
#include "same_file.hpp"
#include "scanner.hpp"
#include "window.hpp"

namespace fractal {

namespace {

using command_line::quoted;

// The matrix file's name with --format npy and no --output.
constexpr const char* npy_output = "fractal_ft.npy";

// A double in its shortest round-trip form, for the defaults in --help.
std::string shortest(double v) {
  // The longest shortest form of a double has 24 characters, as in -2.2250738585072014e-308, so 32
  // always suffice and the result's error code needs no check.
  std::array<char, 32> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  // to_chars writes no terminating zero, so the string is built from the two pointers that bound
  // the digits.
  return {buf.data(), r.ptr};
}

// The lines of --png and its drawing.
std::string png_usage() {
  // The lines for the drawing options come from fractal_png, the namespace that also defines their
  // codes and reads their values.
  return "  --png FILE            compute the picture and draw it as a PNG in one run,\n"
         "                        - for standard output: smooth values unless --values\n"
         "                        says otherwise, square pixels, the colours of\n"
         "                        fractal-png; the rows are written as they are\n"
         "                        computed, never held whole. The matrix and window\n"
         "                        files are written only with --output, on the grid\n"
         "                        the picture is computed on. The next four options\n"
         "                        draw it, and need --png\n" +
         fractal_png::drawing_usage("points of a grid K times --size each way");
}

}  // namespace

// With `picture` false the lines on --png and its drawing options are left out and the rest stays
// the same.
std::string usage(bool picture) {
  // The bounds are joined in the order --window takes them, so the default shown can be typed back
  // as its value.
  const std::string window =
      shortest(x_min) + ',' + shortest(x_max) + ',' + shortest(y_min) + ',' + shortest(y_max);
  // The defaults are spliced in from the constants and from a fresh RunConfig, so a changed
  // default shows up here by itself. The limits and rules written out in words, such as the need
  // for R > 1, have to be kept in step by hand.
  return "Usage: fractal [OPTION]...\n"
         "Computes the escape-time picture of the Mandelbrot set (or, with --julia, of a\n"
         "Julia set) on a grid over a window of the complex plane and writes the\n"
         "logarithms of its colours (or the values --values names) as a matrix, one line\n"
         "per point of the imaginary axis, and the window's four bounds, one per line.\n"
         "Arguments that are not options are accepted and ignored.\n"
         "\n"
         "  --size N, --size WxH  W points on the real axis (the columns) and H on the\n"
         "                        imaginary axis (the lines); N means NxN (default " +
         std::to_string(grid_points) +
         ")\n"
         "  --window XMIN,XMAX,YMIN,YMAX\n"
         "                        the window (default " +
         window +
         ")\n"
         "  --center X,Y --width W\n"
         "                        the window centred at X + iY, W wide and as high as\n"
         "                        square pixels make it, D = W * lines / points: from\n"
         "                        X - W/2 to X + W/2 and Y - D/2 to Y + D/2; not with\n"
         "                        --window\n"
         "  --julia RE,IM         the Julia set of c = RE + i*IM: z <- z*z + c from z =\n"
         "                        the grid point; without --window or --center the window\n"
         "                        holds the disc of radius 2 about 0 across the grid's\n"
         "                        shorter side, with square pixels\n"
         "  --iterations N        iterations of z <- z*z + c (default " +
         std::to_string(max_iterations) +
         ")\n"
         "  --radius R            escape radius (default " +
         shortest(escape_radius) +
         ")\n"
         "  --threads N           threads to compute on; 0 means one per CPU (default 0);\n"
         "                        at most " +
         std::to_string(detail::threads_per_cpu) +
         " per CPU the process may run on are started\n"
         "  --format FORMAT       the matrix file's format: text, the matrix text (the\n"
         "                        default), or npy, a NumPy .npy file of the same doubles\n"
         "                        (little-endian, one row per line of the text), which\n"
         "                        numpy.load reads at once; the window's file stays text\n"
         "  --output FILE         the matrix file, - for standard output (default\n"
         "                        " +
         RunConfig{}.output + "; " + npy_output +
         " with --format npy)\n"
         "  --coord FILE          the file of the window's bounds (default " +
         RunConfig{}.coord +
         ")\n"
         "  --quiet               no progress lines on standard output: the picture is\n"
         "                        then computed tile by tile, in memory that does not\n"
         "                        grow with the grid (with the lines, every point still\n"
         "                        computing is held until the end)\n"
         "  --progress            a progress bar on standard error instead of the lines\n"
         "  --sync                make the files durable (fsync) before exiting\n"
         "  --values KIND         what each point holds (default classic):\n"
         "                          classic  ln of its colour: (n - 1) * 254 / N for a\n"
         "                                   point escaping at iteration n, 255 for one\n"
         "                                   that never does\n"
         "                          count    the iteration n at which it escapes,\n"
         "                                   1 ... N, or 0 when it never does\n"
         "                          smooth   n - log2(log|z_n| / log R), a continuous\n"
         "                                   escape time, or NaN when it never escapes;\n"
         "                                   needs R > 1, and with the default radius\n"
         "                                   faint steps remain, which --radius 1000\n"
         "                                   removes\n" +
         (picture ? png_usage() : std::string()) +
         "  -h, --help            show this text and exit\n"
         "  --version             show the version and exit\n"
         "\n"
         "A long option may be shortened to a prefix that no other option shares.\n"
         "--output and --coord must name two different files.\n"
         "\n"
         "Exit status: 0 on success, 2 for a bad command line; a run that fails ends with\n"
         "a message on standard error and a non-zero status.\n";
}

// FRACTAL_VERSION has to be a macro that expands to a string literal, since it is joined to its
// neighbours at compile time.
std::string version() { return "fractal (gridkit) " FRACTAL_VERSION "\n"; }

namespace {

// The codes start at 256, above every value of an unsigned char, so none can equal the code of a
// short option such as 'h'. They share one switch with fractal_png's codes, and an equal pair
// there would be a duplicate case label, which does not compile.
enum LongCode : int {
  size_long = 256,
  window_long,
  iterations_long,
  radius_long,
  threads_long,
  output_long,
  coord_long,
  format_long,
  quiet_long,
  progress_long,
  sync_long,
  values_long,
  julia_long,
  center_long,
  width_long,
  png_long,
  help_long,
  version_long,
};

// The all-null entry at the end marks where the table stops, because the scanner is handed only a
// pointer and no length. It is counted in the 30, so a new option raises that number too.
constexpr std::array<option, 30> long_options = {{
    {"size", required_argument, nullptr, size_long},
    {"window", required_argument, nullptr, window_long},
    {"iterations", required_argument, nullptr, iterations_long},
    {"radius", required_argument, nullptr, radius_long},
    {"threads", required_argument, nullptr, threads_long},
    {"output", required_argument, nullptr, output_long},
    {"coord", required_argument, nullptr, coord_long},
    {"format", required_argument, nullptr, format_long},
    {"quiet", no_argument, nullptr, quiet_long},
    {"progress", no_argument, nullptr, progress_long},
    {"sync", no_argument, nullptr, sync_long},
    {"values", required_argument, nullptr, values_long},
    {"julia", required_argument, nullptr, julia_long},
    {"center", required_argument, nullptr, center_long},
    {"width", required_argument, nullptr, width_long},
    {"png", required_argument, nullptr, png_long},
    {"colormap", required_argument, nullptr, fractal_png::colormap_option},
    {"interior", required_argument, nullptr, fractal_png::interior_option},
    {"map", required_argument, nullptr, fractal_png::map_option},
    {"supersample", required_argument, nullptr, fractal_png::supersample_option},
    {"help", no_argument, nullptr, help_long},
    {"version", no_argument, nullptr, version_long},
    // The prefixes that named one option before the drawing options,
    // --center, --width and --values came still name it: an exact name wins
    // over the prefixes. After the full names, which messages show.
    {"c", required_argument, nullptr, coord_long},
    {"co", required_argument, nullptr, coord_long},
    {"i", required_argument, nullptr, iterations_long},
    {"p", no_argument, nullptr, progress_long},
    {"w", required_argument, nullptr, window_long},
    {"wi", required_argument, nullptr, window_long},
    {"v", no_argument, nullptr, version_long},
    {nullptr, 0, nullptr, 0},
}};

// How a number's text reads: the whole text one number, or why not.
enum class Number { ok, malformed, out_of_range };

// from_chars takes no leading space and no plus sign and ignores the locale, so the decimal
// separator is always a point. For a double it does accept inf and nan, which the callers have to
// turn away themselves. `value` is left as it was unless a number was read.
template <class T>
Number parse_number(std::string_view text, T& value) {
  const char* const end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, value);
  // An out-of-range number still moves r.ptr past its digits, so the end is checked here as well:
  // 1e999 is out of range, while 1e999x is malformed.
  if (r.ec == std::errc::result_out_of_range && r.ptr == end) return Number::out_of_range;
  return r.ec == std::errc{} && r.ptr == end ? Number::ok : Number::malformed;
}

// The value of --iterations or --threads: a whole number from `least` up.
std::string parse_count(const std::string& shown, std::string_view text, int least, int& count) {
  // Read into a local first, so that `count` keeps its earlier value when the text is refused,
  // also when it is a number below `least`.
  int n = 0;
  if (parse_number(text, n) == Number::ok && n >= least) {
    count = n;
    return {};
  }
  return "option " + quoted(shown) + " needs a whole number from " + std::to_string(least) +
         " to " + std::to_string(std::numeric_limits<int>::max()) + ", not " + quoted(text);
}

// --size N or --size WxH.
std::string parse_size(const std::string& shown, std::string_view text, RunConfig& config) {
  // For 640x480, x is 3, which gives w = 640 and h = 480. Without an x, find returns npos, substr
  // keeps the whole text as w, and h repeats it. A second x stays in h, so 640x480x2 fails as a
  // malformed height.
  const std::size_t x = text.find('x');
  const std::string_view w = text.substr(0, x);
  const std::string_view h = x == std::string_view::npos ? w : text.substr(x + 1);
  int width = 0;
  int height = 0;
  if (parse_number(w, width) != Number::ok || parse_number(h, height) != Number::ok || width < 1 ||
      height < 1) {
    return "option " + quoted(shown) + " needs N or WxH, whole numbers from 1 to " +
           std::to_string(std::numeric_limits<int>::max()) + ", not " + quoted(text);
  }
  // Stored only once both sides have passed, so a bad height never leaves a new width behind.
  config.width = width;
  config.height = height;
  return {};
}

// A bound of --window: a finite double, or why `text` is not one; `what`
// names the bound.
std::string parse_bound(const std::string& shown, const std::string& what, std::string_view text,
                        double& value) {
  // inf and nan parse as numbers, so they come out as ok, leave the switch by the break and reach
  // the last message. `what` is put directly before the quoted text, so it has to bring its own
  // trailing space.
  switch (parse_number(text, value)) {
    case Number::ok:
      if (std::isfinite(value)) return {};
      break;
    case Number::out_of_range:
      return "option " + quoted(shown) + ": " + what + quoted(text) +
             " is out of the range of a double";
    case Number::malformed:
      return "option " + quoted(shown) + ": " + what + quoted(text) + " is not a number";
  }
  return "option " + quoted(shown) + ": " + what + quoted(text) + " is not finite";
}

// The value of --radius or --width: a finite number > 0.
std::string parse_positive(const std::string& shown, std::string_view text, double& value) {
  // Zero, negative numbers, inf and nan all fail the one test below, and `value` is then left
  // untouched.
  double r = 0;
  if (parse_number(text, r) == Number::ok && std::isfinite(r) && r > 0) {
    value = r;
    return {};
  }
  return "option " + quoted(shown) + " needs a finite number > 0, not " + quoted(text);
}

// N finite numbers separated by commas, each named by names[k] in messages,
// into value and their texts into parts; `count` says how many in words.
template <std::size_t N>
std::string parse_numbers(const std::string& shown, std::string_view text, const char* count,
                          const std::array<const char*, N>& names,
                          std::array<std::string_view, N>& parts, std::array<double, N>& value) {
  std::string_view rest = text;
  // Splits the text before any number is read, so a wrong count of numbers is reported ahead of a
  // bad number. The parts are views into `text` and live no longer than it does.
  for (std::size_t k = 0; k < N; ++k) {
    const std::size_t comma = rest.find(',');
    // A comma must follow each piece except the last. With N = 4, the text 1,2,3 has no comma left
    // at k = 2 and fails there; 1,2,3,4,5 still has one at k = 3 and fails too.
    if ((comma == std::string_view::npos) != (k == N - 1)) {
      std::string form;
      // Builds the expected form from the names, for instance XMIN,XMAX,YMIN,YMAX.
      for (std::size_t n = 0; n < N; ++n) {
        if (n != 0) form += ',';
        form += names[n];
      }
      return "option " + quoted(shown) + " needs " + count + " numbers " + form + ", not " +
             quoted(text);
    }
    parts[k] = rest.substr(0, comma);
    if (comma != std::string_view::npos) rest.remove_prefix(comma + 1);
  }
  // The first bad number ends the loop, so `value` may be partly filled on failure. The callers
  // here pass a local array and copy from it only after success.
  for (std::size_t k = 0; k < N; ++k) {
    const std::string what = std::string(names[k]) + ' ';
    if (std::string why = parse_bound(shown, what, parts[k], value[k]); !why.empty()) return why;
  }
  return {};
}

// --julia RE,IM or --center X,Y: a point of the plane.
std::string parse_point(const std::string& shown, std::string_view text,
                        const std::array<const char*, 2>& names, std::complex<double>& point) {
  std::array<std::string_view, 2> parts;
  std::array<double, 2> value{};
  if (std::string why = parse_numbers(shown, text, "two", names, parts, value); !why.empty()) {
    return why;
  }
  point = {value[0], value[1]};
  return {};
}

// --window XMIN,XMAX,YMIN,YMAX.
std::string parse_window(const std::string& shown, std::string_view text, RunConfig& config) {
  static constexpr std::array<const char*, 4> names = {"XMIN", "XMAX", "YMIN", "YMAX"};
  std::array<std::string_view, 4> parts;
  std::array<double, 4> bound{};
  if (std::string why = parse_numbers(shown, text, "four", names, parts, bound); !why.empty()) {
    return why;
  }
  // Steps over the pairs: k = 0 compares XMIN with XMAX and k = 2 compares YMIN with YMAX. Equal
  // bounds are refused too, as the window would have no extent. The message quotes the parts as
  // typed, not the parsed numbers.
  for (std::size_t k = 0; k < parts.size(); k += 2) {
    if (!(bound[k] < bound[k + 1])) {
      return "option " + quoted(shown) + ": " + names[k] + ' ' + quoted(parts[k]) +
             " must be less than " + names[k + 1] + ' ' + quoted(parts[k + 1]);
    }
  }
  config.x_min = bound[0];
  config.x_max = bound[1];
  config.y_min = bound[2];
  config.y_max = bound[3];
  return {};
}

// --values classic|count|smooth.
std::string parse_values(const std::string& shown, std::string_view text, ValueKind& kind) {
  static constexpr std::array<std::pair<std::string_view, ValueKind>, 3> kinds = {{
      {"classic", ValueKind::classic},
      {"count", ValueKind::count},
      {"smooth", ValueKind::smooth},
  }};
  // The match is exact and case-sensitive; unlike option names, the kinds cannot be shortened.
  for (const auto& [name, k] : kinds) {
    if (text == name) {
      kind = k;
      return {};
    }
  }
  return "option " + quoted(shown) + " needs classic, count or smooth, not " + quoted(text);
}

// With --png: smooth values unless --values says otherwise, the files only
// with --output, and a grid a PNG can hold under a name of its own.
std::string check_picture(bool values_given, bool output_given, CommandLine& line) {
  RunConfig& config = line.config;
  const std::string& png = line.picture.path;
  if (!values_given) {
    config.values = ValueKind::smooth;
    // Tested here as well as in smooth_radius_problem, since the smooth values came from --png and
    // not from --values: the message can then name the option that was typed and offer the other
    // kinds. The negated comparison refuses a radius of exactly 1, whose logarithm is 0.
    if (!(config.radius > 1.0)) {
      return "option '--png' draws smooth values, which need a radius above 1, not " +
             shortest(config.radius) + "; give '--values count' or '--values classic'";
    }
  }
  // Tests the picture's own size, before any supersampling: the sides of a PNG are limited,
  // whereas --size alone allows up to the largest int.
  if (config.width > png_stream::max_side || config.height > png_stream::max_side) {
    return "option '--png': a PNG holds at most " + std::to_string(png_stream::max_side) +
           " pixels each way, not " + std::to_string(config.width) + "x" +
           std::to_string(config.height);
  }
  // main writes the matrix and window files for a picture only when this is set. Without it their
  // names are not used, so the function returns before comparing them with the picture's.
  line.matrix = output_given;
  if (!output_given) return {};
  // Progress lines would be mixed into a picture written to standard output.
  if (gridkit::OutputFile::descriptor_named(png, {.dash_is_stdout = true}) == STDOUT_FILENO) {
    config.quiet = true;
  }
  // The picture's file is compared with both others, since a shared name would let one output
  // replace another. The option names carry their quotes, ready for the message.
  for (const auto& [name, file] :
       {std::pair{"'--output'", &config.output}, std::pair{"'--coord'", &config.coord}}) {
    if (command_line::same_file(png, *file, true)) {
      return std::string("options '--png' and ") + name + " name the same file " + quoted(png);
    }
  }
  return {};
}

}  // namespace

// Fills `line` as it goes and returns the first problem, or an empty string on success. After a
// failure `line` may hold some of the new values, so a caller should drop it, as main does by
// exiting.
std::string parse_options(std::span<const std::string_view> args, CommandLine& line) {
  bool help = false;
  bool version = false;
  bool output_given = false;
  RunConfig& config = line.config;
  // Collects what was said of the window until the whole line is read: whether --window was given,
  // and the centre and width, each empty unless its option appeared.
  View view;
  bool values_given = false;
  std::string drawing_shown;  // the first drawing option, which needs --png
  command_line::Scanner scanner("fractal", args, "h", long_options.data());
  // The first switch deals with arguments that carry no usable option, and the second acts on the
  // option's code. `shown` serves only for messages.
  while (const std::optional<command_line::Argument> a = scanner.next()) {
    const std::string& value = a->value;
    const std::string& shown = a->shown;
    switch (a->kind) {
      case command_line::Argument::Kind::operand:
        continue;  // accepted and ignored
      case command_line::Argument::Kind::unknown:
        return "unknown option " + quoted(shown);
      case command_line::Argument::Kind::ambiguous:
        return "option " + quoted(shown) + " is ambiguous: " + value;
      case command_line::Argument::Kind::missing_value:
        return "option " + quoted(shown) + " needs a value";
      case command_line::Argument::Kind::option:
        break;
    }
    std::string why;
    switch (a->code) {
      case size_long:
        why = parse_size(shown, value, config);
        break;
      case window_long:
        why = parse_window(shown, value, config);
        view.window = true;
        break;
      case iterations_long:
        why = parse_count(shown, value, 1, config.iterations);
        break;
      case radius_long:
        why = parse_positive(shown, value, config.radius);
        break;
      case threads_long:
        // Zero is allowed here, unlike for --iterations, because it stands for one thread per CPU.
        why = parse_count(shown, value, 0, line.threads);
        break;
      case output_long:
      case coord_long:
        if (value.empty()) {
          why = "option " + quoted(shown) + " needs a non-empty file name";
        } else {
          (a->code == output_long ? config.output : config.coord) = value;
          // Remembered because an explicit --output matters even when it equals the default: it
          // keeps the npy name from being put in and asks for the matrix beside a picture.
          output_given = output_given || a->code == output_long;
        }
        break;
      case format_long:
        if (value == "text" || value == "npy") {
          config.format = value == "npy" ? PictureFormat::npy : PictureFormat::text;
        } else {
          why = "option " + quoted(shown) + " needs text or npy, not " + quoted(value);
        }
        break;
      case png_long:
        if (value.empty()) why = "option " + quoted(shown) + " needs a non-empty file name";
        // An empty name is stored too, but `why` is then set and the parse ends below, so after a
        // successful parse an empty path means that --png was not given.
        line.picture.path = value;
        break;
      case fractal_png::colormap_option:
      case fractal_png::interior_option:
      case fractal_png::map_option:
      case fractal_png::supersample_option:
        why = fractal_png::read_drawing_option(a->code, value, line.picture.drawing);
        // Keeps the first one only, so the message about a missing --png names the option that
        // came first.
        if (drawing_shown.empty()) drawing_shown = shown;
        break;
      case quiet_long:
        config.quiet = true;
        break;
      case progress_long:
        // The bar takes the place of the progress lines, so asking for it also turns them off.
        config.quiet = true;
        config.progress = true;
        break;
      case sync_long:
        config.sync = true;
        break;
      case values_long:
        why = parse_values(shown, value, config.values);
        values_given = true;
        break;
      case julia_long: {
        std::complex<double> c;
        why = parse_point(shown, value, {"RE", "IM"}, c);
        config.julia = c;
        break;
      }
      case center_long:
        // emplace makes the optional hold a value before the parse, which then writes into it
        // directly. A failed parse leaves it set, which does no harm since the error returns at
        // once.
        why = parse_point(shown, value, {"X", "Y"}, view.center.emplace());
        break;
      case width_long:
        why = parse_positive(shown, value, view.width.emplace());
        break;
      case 'h':
      case help_long:
        help = true;
        break;
      // Only version_long is left at this point. A new option needs a case of its own above, or it
      // would be taken for --version.
      default:
        version = true;
        break;
    }
    if (!why.empty()) return why;
  }
  // Has to wait for the whole line: the height that --width leads to depends on the grid's shape,
  // and --size may come after it. With --width 4 on 200x100 points, D is 4 * 100 / 200 = 2.
  if (std::string why = place_window(view, config, option_names); !why.empty()) return why;
  if (std::string why = check_widths(config, option_names); !why.empty()) return why;
  // Must come after the loop, as --format and --output may stand in either order, and before the
  // names are compared below, so that the name really used is the one compared with --coord.
  if (config.format == PictureFormat::npy && !output_given) config.output = npy_output;
  // Has to run before smooth_radius_problem, since it may change the kind of values to smooth.
  if (!line.picture.path.empty()) {
    if (std::string why = check_picture(values_given, output_given, line); !why.empty()) {
      return why;
    }
  } else if (!drawing_shown.empty()) {
    return "option " + quoted(drawing_shown) + " draws the picture of '--png', which is not given";
  }
  if (std::string why = smooth_radius_problem(config, "option '--values'"); !why.empty()) {
    return why;
  }
  if (command_line::same_file(config.output, config.coord, true)) {
    return "options '--output' and '--coord' name the same file " + quoted(config.output);
  }
  // Reached only when everything else is in order, so a bad option beside --help is still reported
  // as an error. When both are given, --help wins over --version; with neither, the action stays
  // as the caller passed it.
  if (help) {
    line.action = CommandLine::Action::help;
  } else if (version) {
    line.action = CommandLine::Action::version;
  }
  return {};
}

}  // namespace fractal
