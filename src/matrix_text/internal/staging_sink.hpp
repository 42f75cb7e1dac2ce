// Internal to gridkit's matrix text readers: the rows of a non-seekable
// input, held until its shape is known. Not part of the public interface.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "gridkit/types.hpp"
#include "matrix_text/internal/matrix_sink.hpp"

namespace gridkit::detail {

// Rows held for a non-seekable input, per block.
inline constexpr std::int64_t staging_block_bytes = std::int64_t{1} << 20;

// The rows of a non-seekable input, held in blocks of about
// staging_block_bytes until the shape is known, then copied into the matrix
// block by block, each released once copied: about twice d at the end,
// whichever rule set reads them. When a block cannot be had, or the
// rows outgrow any matrix, it lets go of them and only reads on (dropped()).
class StagingSink {
 public:
  explicit StagingSink(std::int64_t cols) : cols_(cols) {
    if (cols > INT_MAX) {
      dropped_ = true;
    } else if (cols > 0) {
      block_rows_ = std::max<std::int64_t>(1, staging_block_bytes / (cols * 8));
    }
  }

  RowSlot row(std::int64_t i) {
    if (!dropped_ && i % block_rows_ == 0) add_block(i);
    if (dropped_) return {&scratch_, 0};
    return {blocks_.back().get() + (i % block_rows_) * cols_, 1};
  }
  void done(std::int64_t i) noexcept {
    if (!dropped_) rows_ = i + 1;
  }
  void finish() noexcept {}

  [[nodiscard]] bool dropped() const noexcept { return dropped_; }

  // Copies the first m.rows() rows into m, releasing each block once copied.
  void move_into(RealMatrix& m) noexcept {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const std::int64_t first = static_cast<std::int64_t>(b) * block_rows_;
      const std::int64_t n = std::min<std::int64_t>(block_rows_, m.rows() - first);
      if (n > 0) store_tile(blocks_[b].get(), n, cols_, m.data(), m.rows(), first);
      blocks_[b].reset();
    }
  }

 private:
  void add_block(std::int64_t first) {
    if (first >= INT_MAX) return drop();
    std::unique_ptr<double[]> block(
        new (std::nothrow) double[static_cast<std::size_t>(block_rows_ * cols_)]);
    if (!block) return drop();
    try {
      blocks_.push_back(std::move(block));
    } catch (const std::bad_alloc&) {
      drop();
    }
  }
  void drop() noexcept {
    dropped_ = true;
    blocks_.clear();
    blocks_.shrink_to_fit();
  }

  std::int64_t cols_;
  std::int64_t block_rows_ = 1;
  std::int64_t rows_ = 0;
  bool dropped_ = false;
  double scratch_ = 0;
  std::vector<std::unique_ptr<double[]>> blocks_;
};

}  // namespace gridkit::detail
