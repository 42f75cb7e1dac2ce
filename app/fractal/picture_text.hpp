// Internal: the text of the picture file, a matrix of colour logarithms in
// the matrix text format, made from colours without the matrix.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fractal::detail {

// The layout of a matrix text file of `width` columns: every value is a unit
// of 26 bytes (a blank and its field), and each line ends in a line-feed, so
// the text of point p (row-major, from 0) starts at offset(p) and the text of
// points [first, end) is the bytes [offset(first), offset(end)).
class PictureText {
 public:
  static constexpr std::size_t unit_bytes = 26;

  // Formats the 256 possible units, ln(0) = -Infinity to ln(255), once.
  explicit PictureText(std::uint64_t width) noexcept;

  [[nodiscard]] std::uint64_t offset(std::uint64_t p) const noexcept {
    return p / width_ * line_bytes_ + p % width_ * unit_bytes;
  }

  // Room the text of `count` points may need: at most one line-feed each.
  [[nodiscard]] static std::size_t room(std::size_t count) noexcept {
    return count * (unit_bytes + 1);
  }

  // Writes the text of points [first, first + count), whose colours are
  // colour[0, count), to out; returns its length, offset(first + count) -
  // offset(first).
  std::size_t format(std::uint64_t first, std::size_t count, const std::uint8_t* colour,
                     char* out) const noexcept;

  // The same for points whose values are value[0, count).
  std::size_t format(std::uint64_t first, std::size_t count, const double* value,
                     char* out) const noexcept;

 private:
  // The layout of points [first, first + count) into out, unit(k, p) writing
  // point first + k's unit at p.
  template <class Unit>
  std::size_t lay_out(std::uint64_t first, std::size_t count, char* out,
                      const Unit& unit) const noexcept;

  std::uint64_t width_;
  std::uint64_t line_bytes_;
  char units_[256][unit_bytes];
};

// The text of the coordinate file, a matrix of 4 rows and 1 column holding
// the window's bounds x_min, x_max, y_min and y_max: window_text_bytes bytes
// into out.
inline constexpr std::size_t window_text_bytes = 4 * (PictureText::unit_bytes + 1);
void window_text(const double (&bounds)[4], char* out) noexcept;

}  // namespace fractal::detail
