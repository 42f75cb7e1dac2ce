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
#include "matrix_text/internal/input.hpp"
#include "matrix_text/internal/matrix_sink.hpp"
#include "matrix_text/internal/matrix_text_reader.hpp"
#include "matrix_text/internal/scratch_pool.hpp"
#include "matrix_text/internal/staging_sink.hpp"
#include "matrix_text/internal/window.hpp"

namespace gridkit::detail {

// The classic rules (loadtxt without options) as a format of the chunked
// driver: columns are the words of the first line, rows come from successive
// one-value reads, each from the next line on, so a row may run over several
// lines; a NUL byte or a cut last line of the writer's layout is damage that
// fails the read. `in` must outlive the format.
class ClassicFormat {
 public:
  static constexpr bool field_caches = true;
  static constexpr bool refills_in_place = true;

  explicit ClassicFormat(const Input& in) noexcept : in_(in) {}

  static Head begin(Window& w, MatrixTextRead& r, ChunkStart& start);
  void make_workers(std::size_t /*workers*/) noexcept {}
  static ChunkCount count(Window& w, const ChunkSpan& span,
                          const std::atomic<std::size_t>& first_stop);
  [[nodiscard]] static std::int64_t rows_of(std::int64_t counted) noexcept { return counted; }
  bool fillable(Window& w, MatrixTextRead& r) const;
  static ChunkFill fill(Scratch& s, int worker, const ChunkSpan& span, const ChunkPlace& at,
                        MatrixSink& sink, const FillProgress& progress);
  static bool refill(Scratch& s, RealMatrix& m, MatrixTextRead& r, std::uint64_t& rows_end);
  void settle(Window& w, MatrixTextRead& r, std::uint64_t rows_end) const;
  static bool read_stream(Window& w, std::optional<StagingSink>& held, MatrixTextRead& r);

 private:
  const Input& in_;
};

}  // namespace gridkit::detail
