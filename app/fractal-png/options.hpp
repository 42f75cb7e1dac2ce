// Command line of fractal-png.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "drawing_options.hpp"
#include "render.hpp"

namespace fractal_png {

struct Options {
  std::string fractal_path = "fractal_ft.dat";
  std::string coord_path = "coord_ft.dat";
  std::string output_path = "fractal.png";
  Drawing drawing;                  // colour map, interior, map and supersampling
  std::optional<ValueKind> values;  // what the file holds; none: inferred from its values
  bool pixel_per_point = false;     // one pixel per point instead of square pixels
  bool sync = false;                // a durable picture (gridkit::OutputOptions::sync)
  bool help = false;
  bool version = false;
  bool quiet = false;  // no line on standard output for a picture written
};

// The --help text: usage line, arguments, options and the colour map names.
std::string usage();

// The --version text: the program's name and version, one line.
std::string version();

// Parses the arguments after the program name into `options`, which holds the
// defaults on entry:
//   -h, --help                     set help (the other arguments are still checked)
//   --version                      set version (likewise)
//   -q, --quiet                    set quiet
//   -o FILE, --output FILE         the PNG to write ("-": standard output)
//   --sync                         fsync the picture before exiting
//   --colormap, --interior, --map, --supersample
//                                  the drawing (read_drawing_option)
//   --values classic|count|smooth  what the fractal file holds
//   --pixel-per-point              set pixel_per_point
//   --                             the remaining arguments are file names
// and up to two file names, anywhere among the options: the fractal matrix,
// then the window bounds. Options are read as getopt_long reads them (a long
// option's value also as --name=VALUE, -o's also as -oFILE, -h grouped with
// -o as -ho FILE, a long option shortened to a prefix that no other option
// shares).
// Returns an empty text on success, else a sentence naming the offending
// argument (`options` is then partly updated). Uses getopt_long's global
// state, so it is not for concurrent callers. Allocates only texts.
std::string parse_options(std::span<const std::string_view> args, Options& options);

}  // namespace fractal_png
