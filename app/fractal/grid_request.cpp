/*
 * Turns a caller's grid request into a run configuration, or into one sentence saying what is
 * wrong with it. Each check returns a text, empty for success, and settle_request stops at the
 * first that is not empty. It copies the checked arguments into the config first, since
 * place_window derives the window from the grid size and Julia parameter already stored there.
 * check_widths and smooth_radius_problem come last, as they read the finished config. Messages
 * take argument names from a WindowNames or a prefix, so one check can serve callers that name
 * their arguments differently.
 */
#include "grid_request.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace fractal {

namespace {

// A double in its shortest round-trip form.
std::string shortest(double v) {
  // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters, so 32
  // always suffice and the error code needs no test.
  std::array<char, 32> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return {buf.data(), r.ptr};
}

// The parts are only views: a temporary such as shortest(v) lives until the end of the calling
// expression, long enough to be copied here.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (const std::string_view p : parts) s += p;
  return s;
}

// The Python module's names.
constexpr WindowNames argument_names{"argument", "arguments", "'window'", "'center'", "'width'"};

const std::string int_max = std::to_string(std::numeric_limits<int>::max());

// Tested on the 64-bit value, before settle_request narrows it to int.
bool whole_in_range(std::int64_t n) { return n >= 1 && n <= std::numeric_limits<int>::max(); }

// The first of `values`, named by names[k], that is not finite: the sentence
// "argument 'julia': RE nan is not finite", or an empty text.
template <std::size_t N>
std::string first_not_finite(std::string_view argument, const std::array<double, N>& values,
                             const std::array<std::string_view, N>& names) {
  for (std::size_t k = 0; k < N; ++k) {
    if (!std::isfinite(values[k])) {
      return cat(
          {"argument '", argument, "': ", names[k], " ", shortest(values[k]), " is not finite"});
    }
  }
  return {};
}

std::string check_bounds(const std::array<double, 4>& w) {
  static constexpr std::array<std::string_view, 4> names = {"x_min", "x_max", "y_min", "y_max"};
  if (std::string why = first_not_finite("window", w, names); !why.empty()) return why;
  for (std::size_t k = 0; k < w.size(); k += 2) {
    // Equal bounds fail too, as they would leave a window without extent.
    if (!(w[k] < w[k + 1])) {
      return cat({"argument 'window': ", names[k], " ", shortest(w[k]), " must be less than ",
                  names[k + 1], " ", shortest(w[k + 1])});
    }
  }
  return {};
}

// An absent point passes, being optional.
std::string check_point(std::string_view argument, const std::optional<std::complex<double>>& p,
                        std::string_view re, std::string_view im) {
  if (!p) return {};
  return first_not_finite<2>(argument, {p->real(), p->imag()}, {re, im});
}

}  // namespace

// Divides by the grid's sides, so config.width and config.height must already be 1 or more. The
// errors about which arguments were given leave config untouched; the later ones return with the
// new bounds already written.
std::string place_window(const View& view, RunConfig& config, const WindowNames& names) {
  const auto points = static_cast<double>(config.width);
  const auto lines = static_cast<double>(config.height);
  if (view.center || view.width) {
    const std::string_view given = view.center ? names.center : names.width;
    if (view.window) {
      return cat({names.many, " ", given, " and ", names.window, " exclude each other"});
    }
    if (!view.center) return cat({names.one, " ", names.width, " needs ", names.center, " too"});
    if (!view.width) return cat({names.one, " ", names.center, " needs ", names.width, " too"});
    const std::string both = cat({names.many, " ", names.center, " and ", names.width, ": "});
    const double w = *view.width;
    // For 1200 by 800 points, a width of 3 gives 3 * 800 / 1200 = 2; about the centre (-0.5, 0)
    // that is x from -2 to 1 and y from -1 to 1. Should w * lines overflow, h is infinite and the
    // finiteness test below reports it.
    const double h = w * lines / points;
    const double x = view.center->real();
    const double y = view.center->imag();
    config.x_min = x - w / 2;
    config.x_max = x + w / 2;
    config.y_min = y - h / 2;
    config.y_max = y + h / 2;
    if (!std::isfinite(config.x_min) || !std::isfinite(config.x_max) ||
        !std::isfinite(config.y_min) || !std::isfinite(config.y_max)) {
      return both + "the window reaches beyond the largest double";
    }
    // Doubles near 1e17 are 16 apart, so a width of 1 about that centre rounds both x bounds to
    // 1e17.
    if (!(config.x_min < config.x_max) || !(config.y_min < config.y_max)) {
      return both + "the window is too narrow for the doubles about its centre";
    }
    if (!std::isfinite(config.x_max - config.x_min) ||
        !std::isfinite(config.y_max - config.y_min)) {
      return both + "the window's sides are beyond the largest double";
    }
    return {};
  }
  // With 1200 by 800 points x runs from -3 to 3. Without a Julia parameter the window config came
  // with stays.
  if (config.julia && !view.window) {
    if (points >= lines) {
      config.x_max = 2 * points / lines;
      config.x_min = -config.x_max;
      config.y_min = -2.0;
      config.y_max = 2.0;
    } else {
      config.x_min = -2.0;
      config.x_max = 2.0;
      config.y_max = 2 * lines / points;
      config.y_min = -config.y_max;
    }
  }
  return {};
}

// Covers bounds given directly, which place_window leaves untested: -1e308 and 1e308 are finite
// and ordered, yet their difference overflows to infinity.
std::string check_widths(const RunConfig& config, const WindowNames& names) {
  if (!std::isfinite(config.x_max - config.x_min)) {
    return cat(
        {names.one, " ", names.window, ": the width XMAX - XMIN is beyond the largest double"});
  }
  if (!std::isfinite(config.y_max - config.y_min)) {
    return cat(
        {names.one, " ", names.window, ": the height YMAX - YMIN is beyond the largest double"});
  }
  return {};
}

std::string settle_request(const GridRequest& request, RunConfig& config) {
  if (!whole_in_range(request.width) || !whole_in_range(request.height)) {
    return "argument 'size' needs (points per line, lines), whole numbers from 1 to " + int_max +
           ", not (" + std::to_string(request.width) + ", " + std::to_string(request.height) + ")";
  }
  config.width = static_cast<int>(request.width);
  config.height = static_cast<int>(request.height);
  // Only checked here: the thread count is not stored in config.
  if (request.threads < 0 || request.threads > std::numeric_limits<int>::max()) {
    return "argument 'threads' needs a whole number from 0 to " + int_max + ", not " +
           std::to_string(request.threads);
  }
  if (!whole_in_range(request.iterations)) {
    return "argument 'iterations' needs a whole number from 1 to " + int_max + ", not " +
           std::to_string(request.iterations);
  }
  config.iterations = static_cast<int>(request.iterations);
  // Written as a negation around isfinite, so NaN and infinity are refused along with zero and
  // negatives.
  if (!(std::isfinite(request.radius) && request.radius > 0)) {
    return "argument 'radius' needs a finite number > 0, not " + shortest(request.radius);
  }
  config.radius = request.radius;
  if (request.values == "classic") {
    config.values = ValueKind::classic;
  } else if (request.values == "count") {
    config.values = ValueKind::count;
  } else if (request.values == "smooth") {
    config.values = ValueKind::smooth;
  } else {
    return cat(
        {"argument 'values' needs 'classic', 'count' or 'smooth', not '", request.values, "'"});
  }
  if (std::string why = check_point("julia", request.julia, "RE", "IM"); !why.empty()) return why;
  // Assigned even when absent, which clears any earlier parameter; place_window reads it to choose
  // the default window.
  config.julia = request.julia;
  View view;
  // Bounds go into config before place_window runs, which then sees only the flag and refuses them
  // beside a centre or width.
  if (request.window) {
    if (std::string why = check_bounds(*request.window); !why.empty()) return why;
    const std::array<double, 4>& w = *request.window;
    config.x_min = w[0];
    config.x_max = w[1];
    config.y_min = w[2];
    config.y_max = w[3];
    view.window = true;
  }
  if (std::string why = check_point("center", request.center, "X", "Y"); !why.empty()) return why;
  view.center = request.center;
  if (request.view_width) {
    const double w = *request.view_width;
    if (!(std::isfinite(w) && w > 0)) {
      return "argument 'width' needs a finite number > 0, not " + shortest(w);
    }
  }
  view.width = request.view_width;
  if (std::string why = place_window(view, config, argument_names); !why.empty()) return why;
  if (std::string why = check_widths(config, argument_names); !why.empty()) return why;
  return smooth_radius_problem(config, "argument 'values'");
}

// `shown` opens the sentence, so each caller names the argument its own way. The negated
// comparison refuses a NaN radius as well.
std::string smooth_radius_problem(const RunConfig& config, std::string_view shown) {
  // log(radius) divides the smooth value: at a radius of 1 or less it is no
  // escape time.
  if (config.values == ValueKind::smooth && !(config.radius > 1.0)) {
    return cat({shown, ": smooth needs a radius above 1, not ", shortest(config.radius)});
  }
  return {};
}

}  // namespace fractal
