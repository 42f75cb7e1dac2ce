// Internal to gridkit's .npy reader and writer: copying blocks of a matrix
// between its column-major storage and a file's row-major order. Not part of
// the public interface.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace gridkit::detail {

// The doubles a block holds: 1 MiB.
inline constexpr std::size_t npy_block_values = std::size_t{1} << 17;

// Reverses the bytes of each of the `count` values: between the file's byte
// order and the machine's, where they differ.
inline void swap_bytes(double* v, std::size_t count) noexcept {
  for (std::size_t k = 0; k < count; ++k) {
    v[k] = std::bit_cast<double>(__builtin_bswap64(std::bit_cast<std::uint64_t>(v[k])));
  }
}

// Copies the rows x cols elements (r, c), src[r * src_row + c * src_col] to
// dst[r * dst_row + c * dst_col], column by column: the matrix's side of the
// copy runs along its storage, and the block's side, strided, stays within a
// block small enough for the second-level cache.
template <class T>
void block_copy(std::size_t rows, std::size_t cols, const T* src, std::size_t src_row,
                std::size_t src_col, T* dst, std::size_t dst_row, std::size_t dst_col) noexcept {
  for (std::size_t c = 0; c < cols; ++c) {
    const T* from = src + c * src_col;
    T* to = dst + c * dst_col;
    for (std::size_t r = 0; r < rows; ++r) to[r * dst_row] = from[r * src_row];
  }
}

// Calls f(r0, r1, c0, c1) for the blocks [r0, r1) x [c0, c1) of a rows x
// cols matrix that cover it in row-major order, each of at most `most`
// elements (most >= 1) and contiguous in that order: runs of whole rows, or
// pieces of a row longer than `most`.
template <class F>
void for_each_row_block(std::size_t rows, std::size_t cols, std::size_t most, const F& f) {
  if (cols == 0) return;
  const std::size_t block_rows = std::max<std::size_t>(1, most / cols);
  const std::size_t piece = std::min(cols, most);
  for (std::size_t r0 = 0; r0 < rows; r0 += block_rows) {
    const std::size_t r1 = std::min(rows, r0 + block_rows);
    for (std::size_t c0 = 0; c0 < cols; c0 += piece) f(r0, r1, c0, std::min(cols, c0 + piece));
  }
}

}  // namespace gridkit::detail
