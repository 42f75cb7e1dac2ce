// Internal to gridkit's matrix text readers: the classic rules (loadtxt
// without options) as a format of the chunked driver. Not part of the public
// interface.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "gridkit/types.hpp"
#include "matrix_text/internal/chunked_reader.hpp"
#include "matrix_text/internal/matrix_text_reader.hpp"
#include "matrix_text/internal/read_window.hpp"
#include "matrix_text/internal/staging_sink.hpp"

namespace gridkit::detail {

// Columns are the words of the first line; rows come from successive
// one-value reads, each read from the next line on, so that a row may run
// over several lines. Pass 1 counts, per chunk, the lines whose first value
// reads; pass 2 assumes one row per such line, and a chunk that does not
// read that way is irregular: the exact sequential reader then reads the
// whole text into the matrix, giving the same values for a regular text and
// the exact diagnostic for any other. The damage beyond the rows (a NUL
// byte, a cut last line of the writer's layout) is settled after the read.
class ClassicFormat {
 public:
  static constexpr bool field_caches = true;
  static constexpr bool refills_in_place = true;

  explicit ClassicFormat(const Input& in) noexcept : in_(in) {}

  Head begin(Window& w, MatrixTextRead& r, ChunkStart& start);
  void make_workers(std::size_t /*workers*/) noexcept {}
  ChunkCount count(Window& w, const ChunkSpan& span, const std::atomic<std::size_t>& first_stop);
  [[nodiscard]] std::int64_t rows_of(std::int64_t counted) const noexcept { return counted; }
  bool fillable(Window& w, MatrixTextRead& r);
  ChunkFill fill(Scratch& s, int worker, const ChunkSpan& span, const ChunkPlace& at,
                 MatrixSink& sink, const FillProgress& progress);
  bool refill(Scratch& s, RealMatrix& m, MatrixTextRead& r, std::uint64_t& rows_end);
  void settle(Window& w, MatrixTextRead& r, std::uint64_t rows_end);
  bool read_stream(Window& w, std::optional<StagingSink>& held, MatrixTextRead& r);

 private:
  const Input& in_;
};

}  // namespace gridkit::detail
