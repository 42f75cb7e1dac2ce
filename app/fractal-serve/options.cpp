/*
 * Turns the command line into an Options and builds the texts for help and version. parse_options
 * pulls arguments one at a time from a command_line::Scanner driven by the long_options table, and
 * each option's code selects the field to fill. Numbers pass through parse_whole, which gives back
 * either an empty text or the finished error sentence. The first error ends the parse, and the
 * fields set before it keep their new values, so a caller must look at the returned text before
 * using the options.
 */
#include "options.hpp"

#include <getopt.h>

#include <array>
#include <charconv>
#include <climits>
#include <optional>
#include <system_error>

#include "scanner.hpp"

namespace fractal_serve {

// The defaults shown are read from a fresh Options, so the text follows the struct when a default
// changes there.
std::string usage() {
  const Options d;
  return "Usage: fractal-serve [OPTION]...\n"
         "Serves the escape-time explorer: a page to pan and zoom over the Mandelbrot set\n"
         "and its Julia sets in a web browser, its tiles drawn by fractal's kernel in the\n"
         "colours of its PNG pictures, each tile the very pixels of the picture fractal\n"
         "draws of the same window. The first line on standard output is the URL served;\n"
         "SIGINT or SIGTERM stops the server. It has no authentication: it listens on the\n"
         "loopback address unless told otherwise.\n"
         "\n"
         "  --bind ADDRESS        the address to listen on (default " +
         d.bind +
         "); any other\n"
         "                        than a loopback address prints a warning\n"
         "  --port N              the TCP port, 0 for a free one (default " +
         std::to_string(d.port) +
         ")\n"
         "  --threads N           tiles drawn at once, each on one thread; 0 means one\n"
         "                        per CPU (default 0)\n"
         "  --cache-mb N          MiB of encoded tiles kept for the next request of the\n"
         "                        same tile, 0 for none (default " +
         std::to_string(d.cache_mb) +
         ")\n"
         "  --max-iterations N    the most iterations a tile may ask for (default " +
         std::to_string(d.max_iterations) +
         ")\n"
         "  -h, --help            show this text and exit\n"
         "  --version             show the version and exit\n"
         "\n"
         "A long option may be shortened to a prefix that no other option shares.\n"
         "Exit status: 0 once stopped by a signal, 2 for a bad command line, 1 when the\n"
         "address cannot be listened on or the URL cannot be written.\n";
}

// FRACTAL_SERVE_VERSION must be a string literal, since it is joined to its neighbours at compile
// time.
std::string version() { return "fractal-serve (gridkit) " FRACTAL_SERVE_VERSION "\n"; }

namespace {

using command_line::quoted;

// Codes start above the range of a char, so that no long option can be taken for a short one such
// as 'h' (104 in ASCII).
enum LongCode : int {
  bind_long = 256,
  port_long,
  threads_long,
  cache_long,
  iterations_long,
  help_long,
  version_long,
};

// getopt_long finds the end of the table by the all-zero entry, which must stay last; a null flag
// makes it return the code in the fourth field.
constexpr std::array<option, 8> long_options = {{
    {"bind", required_argument, nullptr, bind_long},
    {"port", required_argument, nullptr, port_long},
    {"threads", required_argument, nullptr, threads_long},
    {"cache-mb", required_argument, nullptr, cache_long},
    {"max-iterations", required_argument, nullptr, iterations_long},
    {"help", no_argument, nullptr, help_long},
    {"version", no_argument, nullptr, version_long},
    {nullptr, 0, nullptr, 0},
}};

// A whole number from `least` to `most`, or why not.
std::string parse_whole(const std::string& shown, std::string_view text, long long least,
                        long long most, long long& value) {
  const char* const end = text.data() + text.size();
  // from_chars takes no leading space or '+', and leaves value untouched for empty or overflowing
  // text. Comparing r.ptr with end refuses trailing characters: "80x" stops at the 'x'.
  const auto r = std::from_chars(text.data(), end, value);
  if (r.ec == std::errc{} && r.ptr == end && value >= least && value <= most) return {};
  return "option " + quoted(shown) + " needs a whole number from " + std::to_string(least) +
         " to " + std::to_string(most) + ", not " + quoted(text);
}

}  // namespace

std::string parse_options(std::span<const std::string_view> args, Options& options) {
  command_line::Scanner scanner("fractal-serve", args, "h", long_options.data());
  while (const std::optional<command_line::Argument> a = scanner.next()) {
    const std::string& value = a->value;
    const std::string& shown = a->shown;
    switch (a->kind) {
      case command_line::Argument::Kind::operand:
        return "unexpected argument " + quoted(value) + ": fractal-serve takes only options";
      case command_line::Argument::Kind::unknown:
        return "unknown option " + quoted(shown);
      case command_line::Argument::Kind::ambiguous:
        return "option " + quoted(shown) + " is ambiguous: " + value;
      case command_line::Argument::Kind::missing_value:
        // The address is the one value here that is not a number, hence the two wordings.
        return "option " + quoted(shown) + (a->code == bind_long ? " needs an address" : " needs a number");
      case command_line::Argument::Kind::option:
        break;
    }
    long long n = 0;
    std::string why;
    switch (a->code) {
      case 'h':
      case help_long:
        // Parsing goes on after this, so a bad option later in the line is still reported instead
        // of the help.
        options.help = true;
        break;
      case version_long:
        options.version = true;
        break;
      case bind_long:
        if (value.empty()) return "option " + quoted(shown) + " needs a non-empty address";
        options.bind = value;
        break;
      case port_long:
        why = parse_whole(shown, value, 0, 65535, n);
        // The field is set before why is looked at: "70000" is stored and then refused by the
        // return below the switch.
        options.port = static_cast<int>(n);
        break;
      case threads_long:
        why = parse_whole(shown, value, 0, 4096, n);
        options.threads = static_cast<int>(n);
        break;
      case cache_long:
        // The upper limit is 1048576 MiB; main shifts it left by 20 more, giving 2^40 bytes, which
        // needs a 64-bit size_t.
        why = parse_whole(shown, value, 0, 1 << 20, n);
        options.cache_mb = static_cast<std::size_t>(n);
        break;
      case iterations_long:
        why = parse_whole(shown, value, 1, INT_MAX, n);
        options.max_iterations = static_cast<int>(n);
        break;
      default:
        break;
    }
    if (!why.empty()) return why;
  }
  return {};
}

}  // namespace fractal_serve
