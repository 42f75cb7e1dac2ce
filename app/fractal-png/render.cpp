/*
 * Checks the two input matrices and draws the fractal's matrix as RGB bytes. Drawing takes two
 * passes: map_values first summarises all the values, because an entry can depend on the smallest
 * and largest of them, and render then colours row after row with the finished map. Coloured rows
 * reach the picture through one sink, either directly or by way of a RowResampler. render does not
 * validate, so the checks belong before it.
 */
#include "render.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <span>

namespace fractal_png {

namespace {

std::string shape(const gridkit::RealMatrix& m) {
  return std::to_string(m.rows()) + " x " + std::to_string(m.cols());
}

// A double in its shortest round-trip form.
std::string shortest(double v) {
  // The longest shortest form of a double has 24 characters, as in -2.2250738585072014e-308, so
  // the conversion always fits.
  std::array<char, 32> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return {buf.data(), r.ptr};
}

}  // namespace

std::string check_fractal(const gridkit::RealMatrix& d) {
  return check_values(d, ValueKind::classic);
}

std::string check_window(const gridkit::RealMatrix& c) {
  if (c.rows() != 4 || c.cols() != 1) {
    return "expected 4 lines of one value each (x_min, x_max, y_min, y_max), found a " + shape(c) +
           " matrix";
  }
  for (int i = 1; i <= 4; ++i) {
    // Must precede the ordering test, which would accept an infinite bound such as x_min =
    // -Infinity.
    if (!std::isfinite(c(i, 1))) return "value " + std::to_string(i) + " is not a finite number";
  }
  // The lines are named as lines, the values shown as values.
  const auto ordered = [&c](int i, const char* low, const char* high) -> std::string {
    if (c(i, 1) < c(i + 1, 1)) return {};
    return std::string(low) + " on line " + std::to_string(i) + " is " + shortest(c(i, 1)) +
           " and must be less than " + high + " on line " + std::to_string(i + 1) + ", which is " +
           shortest(c(i + 1, 1));
  };
  if (std::string why = ordered(1, "x_min", "x_max"); !why.empty()) return why;
  return ordered(3, "y_min", "y_max");
}

ValueMap map_values(const gridkit::RealMatrix& d, ValueKind kind, const MapChoice& map) {
  ValueSummary summary(kind, map);
  summary.add(std::span<const double>(d.data(), d.size()));
  return ValueMap(summary);
}

Image render(const gridkit::RealMatrix& d, const ValueMap& map, const Colormap& colormap,
             Rgb interior, PictureSize size) {
  Image image;
  image.width = size.width;
  image.height = size.height;
  const auto width = static_cast<std::size_t>(size.width);
  image.rgb.resize(3 * width * static_cast<std::size_t>(size.height));
  // An empty matrix gives an all-zero picture, before a resampler is made for a grid without rows
  // or columns.
  if (d.size() == 0) return image;

  const auto points = static_cast<std::size_t>(d.cols());
  std::vector<double> values(points);
  std::vector<std::uint8_t> rgb(3 * points);
  const PictureSize grid{d.cols(), d.rows()};
  const bool resampled = !(size == grid);
  std::size_t done = 0;  // picture rows filled
  const RowResampler::Sink keep = [&](std::span<const std::uint8_t> row) {
    // Counts rows handed on, not matrix rows: at width 4 the third one starts at byte 3 * 4 * 2 =
    // 24.
    std::copy(row.begin(), row.end(),
              image.rgb.begin() + static_cast<std::ptrdiff_t>(3 * width * done++));
  };
  std::optional<RowResampler> resampler;
  if (resampled) resampler.emplace(grid, size);
  // The top row of the picture is the last line of the matrix.
  for (int i = d.rows(); i >= 1; --i) {
    for (int j = 1; j <= d.cols(); ++j) values[static_cast<std::size_t>(j - 1)] = d(i, j);
    colour_row(map, colormap, interior, values, rgb);
    if (resampler) {
      // May call keep no times, once or several times: from 4 rows to 2, only the second and
      // fourth calls complete a row.
      resampler->add_row(rgb, keep);
    } else {
      keep(rgb);
    }
  }
  return image;
}

Image render(const gridkit::RealMatrix& d, const Colormap& map, Rgb interior) {
  const ValueMap classic = map_values(d, ValueKind::classic, default_map(ValueKind::classic));
  return render(d, classic, map, interior, {d.cols(), d.rows()});
}

}  // namespace fractal_png
