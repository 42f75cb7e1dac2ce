// Command line of fractal.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "png_run.hpp"
#include "run.hpp"

namespace fractal {

struct CommandLine {
  enum class Action { run, help, version };
  Action action = Action::run;
  RunConfig config;
  int threads = 0;        // for gridkit::set_thread_count: 0 is one thread per CPU
  PictureConfig picture;  // --png and its drawing
  bool matrix = true;     // write config.output and config.coord (with --png only if given)
};

// The --help text: usage line, what the program does, the options and their
// defaults; `picture`: also --png and its drawing options.
std::string usage(bool picture = true);

// The --version text: the program's name and version, one line.
std::string version();

// Parses the arguments after the program name into `line`, which holds the
// defaults on entry:
//   --size N, --size WxH            W points on the real axis, H on the
//                                   imaginary one (N: N x N), each >= 1
//   --window XMIN,XMAX,YMIN,YMAX    finite, XMIN < XMAX and YMIN < YMAX,
//                                   XMAX - XMIN and YMAX - YMIN finite
//   --center X,Y --width W          X, Y finite, W finite > 0, both given and
//                                   not with --window: the window X -+ W/2,
//                                   Y -+ H/2, H = W * height / width, each
//                                   bound rounded once, which must be finite
//                                   and make a window as --window's must
//   --julia RE,IM                   finite; without --window or --center the
//                                   window -2 * W/H ... 2 * W/H by -2 ... 2
//                                   (W >= H points), else -2 ... 2 by
//                                   -2 * H/W ... 2 * H/W
//   --iterations N                  N >= 1
//   --radius R                      finite, R > 0
//   --threads N                     N >= 0
//   --format text|npy               the picture file's format
//   --output FILE, --coord FILE     non-empty file names ("-": standard output);
//                                   without --output, --format npy names the
//                                   picture "fractal_ft.npy"
//   --values classic|count|smooth   smooth only with a radius > 1
//   --png FILE                      a non-empty file name ("-": standard output);
//                                   the values smooth unless --values is given,
//                                   the matrix and window files written only
//                                   with --output; W and H <= max_side
//   --colormap, --interior, --map, --supersample
//                                   the drawing (read_drawing_option); only
//                                   with --png
//   --quiet, --sync
//   --progress                      a progress bar, and --quiet
//   -h, --help, --version           the action (help before version); the
//                                   other arguments are still checked
// Numbers are decimal, whole ones in int's range, real ones as
// std::from_chars reads them, each taking its whole text. A value is given as
// --name=VALUE or as the next argument, also when that starts with '-'; a name
// may be shortened to a prefix that no other option shares. A later option
// overrides an earlier one. Arguments that are no options (operands, and all
// after "--") are accepted and ignored. --output and --coord naming the same
// file (command_line::same_file, which looks the names up) is an error, and
// so is --png naming the file of either when they are written.
// Returns an empty text on success, else one sentence naming the option and
// what is wrong with it (`line` is then partly updated). Uses getopt_long's
// global state, so it is not for concurrent callers. Allocates only texts.
std::string parse_options(std::span<const std::string_view> args, CommandLine& line);

}  // namespace fractal
