/*
 * Checks the two input matrices and turns the fractal's values into RGB bytes. The checks return a
 * sentence for the user, empty when the matrix is usable, and are meant to run before drawing.
 * Drawing makes two passes over the values: the first finds the range of those other than
 * -Infinity, the second picks a colour for each from that range. The colour lookups serve the
 * command line, which supplies the map and the interior colour.
 */
#include "render.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>

#include "png_write.hpp"

namespace fractal_png {

// The result points into the array behind colormaps(), which has static storage, so callers may
// keep it.
const Colormap* find_colormap(std::string_view name) noexcept {
  for (const Colormap& map : colormaps()) {
    if (map.name == name) return &map;
  }
  return nullptr;
}

namespace {

// Gives 0 to 15, or -1 for any other character; 'f' gives 102 - 97 + 10 = 15.
int hex_digit(char ch) noexcept {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

std::string shape(const gridkit::RealMatrix& m) {
  return std::to_string(m.rows()) + " x " + std::to_string(m.cols());
}

// A double in its shortest round-trip form.
std::string shortest(double v) {
  // The longest shortest form of a double takes 24 characters, so 32 always suffice and the error
  // code needs no test.
  std::array<char, 32> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return {buf.data(), r.ptr};
}

}  // namespace

// At most one '#' is dropped; a second one counts as a digit and fails. "#ff8000" gives 255, 128,
// 0, the middle channel being 16 * 8 + 0.
std::optional<Rgb> parse_colour(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  std::uint8_t channel[3];
  for (std::size_t k = 0; k < 3; ++k) {
    const int hi = hex_digit(text[2 * k]);
    const int lo = hex_digit(text[(2 * k) + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    channel[k] = static_cast<std::uint8_t>(16 * hi + lo);
  }
  return Rgb{channel[0], channel[1], channel[2]};
}

std::string check_fractal(const gridkit::RealMatrix& d) {
  if (d.rows() < 1 || d.cols() < 1) {
    return "it holds no values (a " + shape(d) + " matrix); expected the fractal's matrix";
  }
  // Tested before the scan, so an oversized matrix is refused without reading its values.
  if (d.rows() > max_png_side || d.cols() > max_png_side) {
    return "a " + shape(d) + " matrix is too large for a picture: a PNG holds at most " +
           std::to_string(max_png_side) + " pixels each way";
  }
  // Columns are the outer loop, so with bad values at row 1, column 2 and row 2, column 1, the
  // message names the latter.
  for (int j = 1; j <= d.cols(); ++j) {
    for (int i = 1; i <= d.rows(); ++i) {
      // -Infinity is ln 0, the colour of a point that escapes at once.
      const double v = d(i, j);
      if (std::isnan(v) || v == std::numeric_limits<double>::infinity()) {
        return "the value in row " + std::to_string(i) + ", column " + std::to_string(j) +
               " is not a finite number";
      }
    }
  }
  return {};
}

std::string check_window(const gridkit::RealMatrix& c) {
  if (c.rows() != 4 || c.cols() != 1) {
    return "expected 4 lines of one value each (x_min, x_max, y_min, y_max), found a " + shape(c) +
           " matrix";
  }
  // Finiteness comes first, so the order tests below compare ordinary numbers.
  for (int i = 1; i <= 4; ++i) {
    if (!std::isfinite(c(i, 1))) return "value " + std::to_string(i) + " is not a finite number";
  }
  // The lines are named as lines, the values shown as values.
  const auto ordered = [&c](int i, const char* low, const char* high) -> std::string {
    // Equal bounds fail too, as the window would have no extent.
    if (c(i, 1) < c(i + 1, 1)) return {};
    return std::string(low) + " on line " + std::to_string(i) + " is " + shortest(c(i, 1)) +
           " and must be less than " + high + " on line " + std::to_string(i + 1) + ", which is " +
           shortest(c(i + 1, 1));
  };
  if (std::string why = ordered(1, "x_min", "x_max"); !why.empty()) return why;
  return ordered(3, "y_min", "y_max");
}

Image render(const gridkit::RealMatrix& d, const Colormap& map, Rgb interior) {
  Image image;
  image.width = d.cols();
  image.height = d.rows();
  const std::size_t count = d.size();
  image.rgb.resize(3 * count);
  if (count == 0) return image;

  // -Infinity takes the first entry and no part in the scale, which it would
  // stretch without end.
  constexpr double minus_infinity = -std::numeric_limits<double>::infinity();
  const double* v = d.data();
  // Starting from opposite infinities lets the first ordinary value set both ends. If every value
  // is -Infinity they stay so, but the pixel loop then never reads them.
  double lo = std::numeric_limits<double>::infinity();
  double hi = minus_infinity;
  for (std::size_t k = 0; k < count; ++k) {
    if (v[k] == minus_infinity) continue;
    if (v[k] < lo) lo = v[k];
    if (v[k] > hi) hi = v[k];
  }
  const std::size_t width = static_cast<std::size_t>(image.width);
  for (int i = 1; i <= d.rows(); ++i) {
    // Row 1 lands at the bottom: with 3 rows of 4 pixels it starts at byte 3 * 4 * 2 = 24, and row
    // 3 at byte 0.
    std::uint8_t* row = image.rgb.data() + 3 * width * static_cast<std::size_t>(d.rows() - i);
    for (int j = 1; j <= d.cols(); ++j) {
      const double value = d(i, j);
      Rgb colour = interior;
      // This test must precede the one against hi, which is itself -Infinity when no other value
      // exists.
      if (value == minus_infinity) {
        colour = (*map.table)[first_escape_entry];
      } else if (value != hi) {
        // The comparisons also send NaN to the first entry, keeping the cast
        // defined.
        constexpr int span = 255 - first_escape_entry;
        // A finite value other than hi lies below it, so hi - lo is not zero here. With lo 0, hi
        // 10 and value 5, s is 223 * 0.5 = 111.5, which rounds to 112 and gives entry 144.
        const double s = span * ((value - lo) / (hi - lo));
        const int entry = first_escape_entry +
                          (s > 0.0 ? (s < span ? static_cast<int>(std::lround(s)) : span) : 0);
        colour = (*map.table)[static_cast<std::size_t>(entry)];
      }
      std::uint8_t* px = row + 3 * static_cast<std::size_t>(j - 1);
      px[0] = colour.r;
      px[1] = colour.g;
      px[2] = colour.b;
    }
  }
  return image;
}

}  // namespace fractal_png
