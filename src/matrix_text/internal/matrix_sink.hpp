// Internal to gridkit's matrix text readers: where the rows a read finds go,
// into a column-major matrix, through a small row-major tile. Not part of
// the public interface.
#pragma once

#include <algorithm>
#include <cstdint>

#include "gridkit/types.hpp"

namespace gridkit::detail {

// Where the values of one row go: value j at p[j * stride].
struct RowSlot {
  double* p;
  std::int64_t stride;
};

// Row tiles: at most this many bytes and rows. They stay below the
// allocator's mmap threshold, as the read buffers do.
inline constexpr std::int64_t tile_bytes = std::int64_t{64} * 1024;
inline constexpr std::int64_t max_tile_rows = 16;

// The rows of a tile of rows of `cols` values: 0 when a row is wider than a
// tile (rows then go straight into the matrix).
inline std::int64_t tile_rows_for(std::int64_t cols) noexcept {
  if (cols == 0 || cols * 8 > tile_bytes) return 0;
  return std::min(max_tile_rows, tile_bytes / (cols * 8));
}

// Rows [0, n) of the row-major tile into the column-major rows x cols `out`,
// from row `first` on.
inline void store_tile(const double* tile, std::int64_t n, std::int64_t cols, double* out,
                       std::int64_t rows, std::int64_t first) noexcept {
  for (std::int64_t j = 0; j < cols; ++j) {
    double* col = out + j * rows + first;
    for (std::int64_t r = 0; r < n; ++r) col[r] = tile[r * cols + j];
  }
}

// Consecutive rows of m, through a tile of tile_rows rows (or straight into m
// when tile_rows is 0).
class MatrixSink {
 public:
  MatrixSink(RealMatrix& m, double* tile, std::int64_t tile_rows) noexcept
      : out_(m.data()), rows_(m.rows()), cols_(m.cols()), tile_(tile), tile_rows_(tile_rows) {}

  [[nodiscard]] std::int64_t cols() const noexcept { return cols_; }

  // The slot of row i, the row after the last one done.
  RowSlot row(std::int64_t i) noexcept {
    if (tile_rows_ == 0) return {out_ + i, rows_};
    if (held_ == 0) first_ = i;
    return {tile_ + held_ * cols_, 1};
  }
  // Row i is complete.
  void done(std::int64_t /*i*/) noexcept {
    if (tile_rows_ != 0 && ++held_ == tile_rows_) finish();
  }
  // Stores the rows still in the tile.
  void finish() noexcept {
    if (held_ == 0) return;
    store_tile(tile_, held_, cols_, out_, rows_, first_);
    held_ = 0;
  }

 private:
  double* out_;
  std::int64_t rows_;
  std::int64_t cols_;
  double* tile_;
  std::int64_t tile_rows_;
  std::int64_t held_ = 0;
  std::int64_t first_ = 0;
};

}  // namespace gridkit::detail
