// Internal: the bytes of the picture file in the run's format, the matrix
// text (picture_text.hpp) or .npy (picture_npy.hpp): what comes before the
// points, where each point's bytes go and how they are made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "picture_npy.hpp"
#include "picture_text.hpp"
#include "run.hpp"

namespace fractal::detail {

class PictureBytes {
 public:
  // The file of a width x height picture; allocates the header.
  PictureBytes(PictureFormat format, std::uint64_t width, std::uint64_t height);

  // The file's length, or nothing when it passes INT64_MAX, the most a file
  // may hold.
  [[nodiscard]] static std::optional<std::uint64_t> file_bytes(PictureFormat format,
                                                               std::uint64_t width,
                                                               std::uint64_t height) noexcept;

  // What comes before point 0: nothing for text, the .npy header.
  [[nodiscard]] const std::string& header() const noexcept { return header_; }

  // Where the bytes of point p (row-major, from 0) start; those of points
  // [first, end) are [offset(first), offset(end)).
  [[nodiscard]] std::uint64_t offset(std::uint64_t p) const noexcept {
    return npy_ ? PictureNpy::offset(p) : text_.offset(p);
  }

  // Room the bytes of `count` points may need.
  [[nodiscard]] std::size_t room(std::size_t count) const noexcept {
    return npy_ ? PictureNpy::room(count) : PictureText::room(count);
  }

  // Writes the bytes of points [first, first + count), colours colour[0,
  // count), to out; returns their length, offset(first + count) -
  // offset(first).
  std::size_t format(std::uint64_t first, std::size_t count, const std::uint8_t* colour,
                     char* out) const noexcept {
    return npy_ ? npy_values_.format(count, colour, out) : text_.format(first, count, colour, out);
  }

  // The same for points whose values are value[0, count).
  std::size_t format(std::uint64_t first, std::size_t count, const double* value,
                     char* out) const noexcept {
    return npy_ ? PictureNpy::format(count, value, out) : text_.format(first, count, value, out);
  }

 private:
  bool npy_;
  std::string header_;
  PictureText text_;
  PictureNpy npy_values_;
};

}  // namespace fractal::detail
