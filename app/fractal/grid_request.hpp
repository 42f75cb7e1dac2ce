// The grid a caller asks for: the window given by its bounds or by a centre
// and a width, the checks that make a RunConfig run() takes as valid, and
// their messages, shared by fractal's command line and the Python module.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "run.hpp"

namespace fractal {

// How a caller names the window's arguments in its messages: one argument,
// several, and the three that give the window, each as shown ("option",
// "options", "'--window'", ...).
struct WindowNames {
  std::string_view one;
  std::string_view many;
  std::string_view window;
  std::string_view center;
  std::string_view width;
};

// fractal's command line.
inline constexpr WindowNames option_names{"option", "options", "'--window'", "'--center'",
                                          "'--width'"};

// How the window was given: by its bounds (already in the RunConfig), or by
// a centre and a width.
struct View {
  bool window = false;
  std::optional<std::complex<double>> center;
  std::optional<double> width;
};

// Places config's window from `view`, the grid's size being set: with
// center X,Y and width W, square pixels: the height H = W * lines / points per
// line and the bounds X - W/2, X + W/2, Y - H/2, Y + H/2, each rounded once,
// which must be finite, ordered and finitely apart; or, for a Julia set given
// neither bounds nor centre, the disc of radius 2 about 0 across the grid's
// shorter side: y from -2 to 2 and x from -2 * W/H to 2 * W/H for W >= H
// points (x from -2 to 2 and y from -2 * H/W to 2 * H/W otherwise); else it
// leaves the window. A centre without a width, a width without a centre, or
// either with the bounds, is an error. Returns an empty text, or one sentence
// saying what is wrong, naming the arguments by `names` ("options
// '--center' and '--window' exclude each other"). Allocates only the text.
std::string place_window(const View& view, RunConfig& config, const WindowNames& names);

// Whether the window's width and height are finite: past the largest double
// the grid's points would be NaN. Returns an empty text or the sentence, as
// place_window.
std::string check_widths(const RunConfig& config, const WindowNames& names);

// Smooth values divide by log(radius): the sentence "SHOWN: smooth needs a
// radius above 1, not R" when config asks for them with a radius <= 1, else an
// empty text.
std::string smooth_radius_problem(const RunConfig& config, std::string_view shown);

// A grid asked for by value, as the Python module's fractal() takes it:
// `width` points per line and `height` lines, the window by its bounds
// (x_min, x_max, y_min, y_max) or by `center` and `view_width` (or neither:
// the program's window, or a Julia set's disc), and the values by name
// ("classic", "count" or "smooth").
struct GridRequest {
  std::int64_t width = grid_points;
  std::int64_t height = grid_points;
  std::optional<std::array<double, 4>> window;
  std::optional<std::complex<double>> center;
  std::optional<double> view_width;
  std::int64_t iterations = max_iterations;
  double radius = escape_radius;
  std::optional<std::complex<double>> julia;
  std::string_view values = "classic";
  std::int64_t threads = 0;  // for compute_grid: 0 to INT_MAX
};

// Makes `config` the run of `request`, each argument checked as fractal's
// option of the same name checks it (sizes and iterations from 1 to INT_MAX,
// a finite radius > 0 and > 1 for smooth values, finite and ordered bounds,
// a finite centre and Julia parameter, a finite width > 0, threads from 0),
// and the window
// placed as place_window places it. Returns an empty text, else one sentence
// naming the argument as the Python module does ("argument 'iterations'
// needs a whole number from 1 to 2147483647, not 0"); config is then partly
// set. Allocates only the text.
std::string settle_request(const GridRequest& request, RunConfig& config);

}  // namespace fractal
