/*
 * Both format overloads go through lay_out, which places the units and line-feeds, and differ in
 * the unit writer they pass: colours copy a unit made by the constructor, values are formatted on
 * the spot. window_text writes its one-column lines without lay_out.
 */
#include "picture_text.hpp"

#include <cmath>
#include <cstring>

#include "gridkit/matrix_text/savetxt.hpp"

namespace fractal::detail {

// The extra byte is the blank before each field; offset() and room() count on this size.
static_assert(PictureText::unit_bytes == gridkit::field_width + 1);

PictureText::PictureText(std::uint64_t width) noexcept
    : width_(width), line_bytes_(width * unit_bytes + 1) {
  for (int c = 0; c < 256; ++c) {
    units_[c][0] = ' ';
    gridkit::format_field(std::log(static_cast<double>(c)), units_[c] + 1);
  }
}

std::size_t PictureText::format(std::uint64_t first, std::size_t count, const std::uint8_t* colour,
                                char* out) const noexcept {
  return lay_out(first, count, out,
                 [&](std::size_t k, char* p) { std::memcpy(p, units_[colour[k]], unit_bytes); });
}

std::size_t PictureText::format(std::uint64_t first, std::size_t count, const double* value,
                                char* out) const noexcept {
  return lay_out(first, count, out, [&](std::size_t k, char* p) {
    *p = ' ';
    gridkit::format_field(value[k], p + 1);
  });
}

template <class Unit>
std::size_t PictureText::lay_out(std::uint64_t first, std::size_t count, char* out,
                                 const Unit& unit) const noexcept {
  char* p = out;
  // The column of the next point, so a call may begin in mid-line; width_ must not be 0 here.
  std::uint64_t j = first % width_;
  std::size_t k = 0;
  while (k < count) {
    // The rest of this line, or of the points.
    const std::size_t run =
        static_cast<std::size_t>(std::min<std::uint64_t>(width_ - j, count - k));
    for (std::size_t e = k + run; k < e; ++k) {
      unit(k, p);
      p += unit_bytes;
    }
    j += run;
    // Only a completed line gets its line-feed. With width_ 4, first 3 and count 3, the output is
    // one unit, a line-feed and two units: 79 bytes, which is offset(6) - offset(3) = 157 - 78.
    if (j == width_) {
      *p++ = '\n';
      j = 0;
    }
  }
  return static_cast<std::size_t>(p - out);
}

void window_text(const double (&bounds)[4], char* out) noexcept {
  for (const double bound : bounds) {
    *out++ = ' ';
    gridkit::format_field(bound, out);
    out += gridkit::field_width;
    *out++ = '\n';
  }
}

}  // namespace fractal::detail
