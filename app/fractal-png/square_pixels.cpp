#include "square_pixels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace fractal_png {

PictureSize square_pixel_size(int points, int lines, double width, double height) noexcept {
  // A window too wide to measure (x_max - x_min overflowing) has no
  // proportions to keep.
  const double ratio = width / height;
  if (!(ratio > 0.0 && ratio < std::numeric_limits<double>::infinity())) return {points, lines};
  const auto side = [](double want, int have) {
    if (!(want < have)) return have;
    return std::max(1, static_cast<int>(std::lround(want)));
  };
  return {side(static_cast<double>(lines) * ratio, points),
          side(static_cast<double>(points) / ratio, lines)};
}

// Along an axis, input pixel j covers [j * out, (j + 1) * out) and output pixel
// k covers [k * in, (k + 1) * in), in units of 1 / (in * out) of the side: the
// overlaps are whole numbers, and an output pixel's add up to `in`.
RowResampler::RowResampler(PictureSize in, PictureSize out)
    : in_(in),
      out_(out),
      across_(3 * static_cast<std::size_t>(out.width)),
      sums_(3 * static_cast<std::size_t>(out.width)),
      done_(3 * static_cast<std::size_t>(out.width)) {
  const auto iw = static_cast<std::int64_t>(in.width);
  const auto ow = static_cast<std::int64_t>(out.width);
  pieces_.reserve(static_cast<std::size_t>(iw + ow));
  std::int64_t at = 0;
  int from = 0;
  int to = 0;
  while (from < in.width && to < out.width) {
    const std::int64_t end = std::min((from + 1) * ow, (to + 1) * iw);
    pieces_.push_back({from, to, static_cast<std::uint64_t>(end - at)});
    at = end;
    if (at == (from + 1) * ow) ++from;
    if (at == (to + 1) * iw) ++to;
  }
}

void RowResampler::add_row(std::span<const std::uint8_t> row, const Sink& sink) {
  if (rows_in_ >= in_.height) return;
  std::fill(across_.begin(), across_.end(), 0);
  for (const Piece& p : pieces_) {
    const std::uint8_t* px = row.data() + 3 * static_cast<std::size_t>(p.from);
    std::uint64_t* sum = across_.data() + 3 * static_cast<std::size_t>(p.to);
    sum[0] += p.weight * px[0];
    sum[1] += p.weight * px[1];
    sum[2] += p.weight * px[2];
  }
  const auto ih = static_cast<std::int64_t>(in_.height);
  const auto oh = static_cast<std::int64_t>(out_.height);
  std::int64_t at = rows_in_ * oh;
  const std::int64_t end = at + oh;
  ++rows_in_;
  // An output pixel's weights add up to in.width * in.height.
  const std::uint64_t whole =
      static_cast<std::uint64_t>(in_.width) * static_cast<std::uint64_t>(in_.height);
  while (at < end) {
    const std::int64_t row_end = (rows_out_ + 1) * ih;
    const auto weight = static_cast<std::uint64_t>(std::min(end, row_end) - at);
    for (std::size_t k = 0; k < sums_.size(); ++k) sums_[k] += weight * across_[k];
    at = std::min(end, row_end);
    if (at == row_end) {
      for (std::size_t k = 0; k < sums_.size(); ++k) {
        done_[k] = static_cast<std::uint8_t>((2 * sums_[k] + whole) / (2 * whole));
        sums_[k] = 0;
      }
      ++rows_out_;
      sink(done_);
    }
  }
}

}  // namespace fractal_png
