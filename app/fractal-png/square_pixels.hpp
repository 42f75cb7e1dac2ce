// Square pixels: the size of a picture that shows a window in its true
// proportions, and the resampling of a picture's rows to that size.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace fractal_png {

struct PictureSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// The size at which a grid of `points` x `lines` (columns x rows) over a
// window `width` x `height` (x_max - x_min, y_max - y_min, both > 0) has
// square pixels: the side whose points stand further apart keeps its count and
// the other shrinks to the window's proportions, each pixel then covering one
// point or more (with r = width / height, the width min(points, round(lines
// r)), the height min(lines, round(points / r)), each at least 1). A grid whose
// points per line over lines equal r within rounding keeps its size, and so
// does one whose r is not a finite number > 0. Allocates nothing.
PictureSize square_pixel_size(int points, int lines, double width, double height) noexcept;

// Resamples a picture of 8-bit RGB rows to another size by area: each output
// pixel is the average of the input pixels it covers, each weighted by the
// share of its area inside, rounded to the nearest (halves up), computed in
// whole numbers, so the result is exact. Rows go in top first and come out
// top first as soon as they are complete, so memory is a few rows whatever
// the height. Not for concurrent use.
class RowResampler {
 public:
  using Sink = std::function<void(std::span<const std::uint8_t>)>;

  // Sizes between 1 and max_png_side each way. Allocates the rows
  // (std::bad_alloc).
  RowResampler(PictureSize in, PictureSize out);

  // Takes the next input row, 3 * in.width bytes, and hands every output row
  // it completes to `sink` (3 * out.width bytes, valid during the call). After
  // in.height rows every output row has been handed on; more rows are ignored.
  void add_row(std::span<const std::uint8_t> row, const Sink& sink);

 private:
  struct Piece {  // input column `from` covers `weight` units of output column `to`
    int from;
    int to;
    std::uint64_t weight;
  };
  PictureSize in_;
  PictureSize out_;
  std::vector<Piece> pieces_;
  std::vector<std::uint64_t> across_;  // the current input row, reduced across
  std::vector<std::uint64_t> sums_;    // the current output row's weighted sums
  std::vector<std::uint8_t> done_;     // an output row, rounded
  std::int64_t rows_in_ = 0;           // input rows taken
  std::int64_t rows_out_ = 0;          // output rows handed on
};

}  // namespace fractal_png
