// Internal to gridkit's matrix text readers: the one driver that both rule
// sets are read by. It owns the chunking of a regular file, the per-thread
// buffers, the two passes, the choice of the fault reported, the creation of
// the matrix, the stream's held rows and the check for a file that changed
// while it was read. A rule set plugs in as a format (ChunkedFormat, below). Not part of the
// public interface.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "gridkit/types.hpp"
#include "gridkit/utils/thread_count.hpp"
#include "matrix_text/internal/input.hpp"
#include "matrix_text/internal/matrix_sink.hpp"
#include "matrix_text/internal/matrix_text_reader.hpp"
#include "matrix_text/internal/scratch_pool.hpp"
#include "matrix_text/internal/staging_sink.hpp"
#include "matrix_text/internal/window.hpp"
#include "utils/internal/parallel.hpp"

namespace gridkit::detail {

// A file up to this size is one chunk, read on the calling thread.
inline constexpr std::uint64_t single_chunk_bytes = std::uint64_t{1} << 20;
inline constexpr std::uint64_t min_chunk_bytes = std::uint64_t{256} * 1024;
inline constexpr std::uint64_t chunks_per_thread = 4;

// The bytes per chunk for `size` bytes read by `threads` threads: the
// tuning's own split, or one chunk for one thread or a small text, else about
// chunks_per_thread chunks per thread, none below min_chunk_bytes.
inline std::uint64_t chunk_bytes_for(std::uint64_t size, int threads,
                                     std::uint64_t tuned) noexcept {
  if (tuned != 0) return tuned;
  if (threads == 1 || size <= single_chunk_bytes) return size;
  return std::max(min_chunk_bytes,
                  size / (static_cast<std::uint64_t>(threads) * chunks_per_thread) + 1);
}

// Lowers `first` (the first chunk found to end or fail the read) to k when k
// comes before it; chunks race to lower it.
inline void lower_to(std::atomic<std::size_t>& first, std::size_t k) noexcept {
  std::size_t seen = first.load(std::memory_order_relaxed);
  while (k < seen && !first.compare_exchange_weak(seen, k)) {
  }
}

// Where the rows of a regular file start: the offset of the first chunk and
// the lines before it.
struct ChunkStart {
  std::uint64_t offset = 0;
  std::int64_t lines = 0;
};

// What the head of a text (read first, on the calling thread) gives.
enum class Head {
  rows,   // r.cols is set: the rows follow in chunks from the start given
  empty,  // no rows: the result is the 0 x 0 matrix
  done,   // r is the result already (a fault in the head)
};

// Chunk `index`: the lines that start in [first, limit).
struct ChunkSpan {
  std::size_t index = 0;
  std::uint64_t first = 0;
  std::uint64_t limit = 0;
};

// Pass 1's count of one chunk.
struct ChunkCount {
  std::int64_t lines = 0;  // lines that start in the chunk (0 when the format has no use for them)
  std::int64_t rows = 0;
  bool stopped = false;  // the rows end in this chunk: no later chunk holds any
};

// Where pass 2 puts a chunk's rows: rows [row, row_end), the chunk's first
// line being line + 1.
struct ChunkPlace {
  std::int64_t line = 0;
  std::int64_t row = 0;
  std::int64_t row_end = 0;
};

// What pass 2 made of one chunk.
struct ChunkFill {
  enum class State {
    ok,         // its rows filled; `rows` of them, the last one ending at `end`
    fault,      // a row at fault, exactly as a sequential read would find it: `error`
    irregular,  // the chunk does not read as counted: the text is read again, whole
  };
  State state = State::ok;
  std::int64_t rows = 0;
  std::uint64_t end = 0;
  ReadError error;
};

// The state of pass 2 that every chunk sees. The first chunk in file order
// that does not fill as counted decides the result, so a chunk after one
// that did not stops early; every chunk before it runs to its end, whatever
// the thread count.
class FillProgress {
 public:
  explicit FillProgress(std::size_t chunks) noexcept : first_bad_(chunks) {}
  [[nodiscard]] bool moot(std::size_t chunk) const noexcept {
    return first_bad_.load(std::memory_order_relaxed) < chunk;
  }
  void note(const ChunkFill& fill, std::size_t chunk) noexcept {
    if (fill.state != ChunkFill::State::ok) lower_to(first_bad_, chunk);
  }

 private:
  std::atomic<std::size_t> first_bad_;
};

// Values a text of `bytes` bytes can hold at most: each takes a character and
// a separator, the last one's separator may be the end.
inline constexpr std::uint64_t value_capacity(std::uint64_t bytes) noexcept {
  return bytes / 2 + bytes % 2;
}

// A format is a rule set as the driver reads it:
//
//   field_caches      whether each worker's Scratch keeps a cache of field
//                     values;
//   refills_in_place  true: a text whose fill is irregular is read again by
//                     refill, into the matrix made for the counted shape;
//                     false: by read_stream, from the start, as a stream is
//                     (the rule set's rows are its lines, so an irregular
//                     fill means the text is no longer what was counted);
//   begin             reads the head of a regular file (w is fresh): sets
//                     r.cols and `start`, or says that there are no rows or
//                     that r is the result;
//   make_workers      per-worker state, made on the calling thread;
//   count             pass 1 over a chunk; it may give up once
//                     first_stop < span.index;
//   rows_of           the rows of the result, from the rows the chunks counted;
//   fillable          after the shape checks, before the matrix is made:
//                     false, r being bad_text, when the text cannot fill the
//                     shape;
//   fill              pass 2 over a chunk, into sink; it may stop once
//                     progress.moot(span.index);
//   refill            (refills_in_place only) reads the whole text into m
//                     sequentially: false with r bad_text at a fault;
//                     rows_end past the last row;
//   settle            the damage beyond the rows (ok or bad_text r): may
//                     change a fault or turn r into one;
//   read_stream       reads the text once, sequentially, its rows into
//                     `held` (made once the width is known): sets r's shape,
//                     and status bad_text with the error at a fault; true
//                     when r is the result as it stands (the fault comes
//                     before the shape checks).
template <class F>
concept RefillsInPlace = requires(F& f, Scratch& s, RealMatrix& m, MatrixTextRead& r,
                                  std::uint64_t& rows_end) {
  { f.refill(s, m, r, rows_end) } -> std::same_as<bool>;
};

template <class F>
concept ChunkedFormat = requires(F& f, Window& w, MatrixTextRead& r, ChunkStart& start,
                                 std::size_t workers, const ChunkSpan& span,
                                 const std::atomic<std::size_t>& first_stop, std::int64_t counted,
                                 Scratch& s, int worker, const ChunkPlace& at, MatrixSink& sink,
                                 const FillProgress& progress, std::uint64_t rows_end,
                                 std::optional<StagingSink>& held) {
  typename std::bool_constant<F::field_caches>;
  typename std::bool_constant<F::refills_in_place>;
  { f.begin(w, r, start) } -> std::same_as<Head>;
  f.make_workers(workers);
  { f.count(w, span, first_stop) } -> std::same_as<ChunkCount>;
  { std::as_const(f).rows_of(counted) } -> std::same_as<std::int64_t>;
  { f.fillable(w, r) } -> std::same_as<bool>;
  { f.fill(s, worker, span, at, sink, progress) } -> std::same_as<ChunkFill>;
  f.settle(w, r, rows_end);
  { f.read_stream(w, held, r) } -> std::same_as<bool>;
  requires !F::refills_in_place || RefillsInPlace<F>;
};

// A stream, or a regular file read sequentially from its start.
template <ChunkedFormat Format>
MatrixTextRead read_sequential(const Input& in, Format& format, const MatrixTextTuning& tuning,
                               RealMatrix& d) {
  using Status = MatrixTextRead::Status;
  Window w(in, buffer_bytes_for(tuning));
  w.open(0, UINT64_MAX);
  std::optional<StagingSink> held;
  MatrixTextRead r;
  if (format.read_stream(w, held, r)) return r;
  const bool failed = r.status == Status::bad_text;
  r.status = shape_status(d, r.rows, r.cols);
  if (r.status != Status::ok) return r;
  const auto values = static_cast<std::uint64_t>(r.rows) * static_cast<std::uint64_t>(r.cols);
  // A shape the text could never fill: its fault, without making the matrix.
  if (failed && values > value_capacity(w.consumed())) {
    r.status = Status::bad_text;
    return r;
  }
  RealMatrix m;
  r.status = create_matrix(m, r.rows, r.cols);
  if (r.status == Status::ok && values != 0 && (!held || held->dropped())) {
    r.status = Status::no_memory;  // the rows could not be held
  }
  if (r.status != Status::ok) return r;
  if (failed) {
    r.status = Status::bad_text;
    return r;
  }
  if (values != 0) held->move_into(m);
  d = std::move(m);
  return r;
}

// A regular file, in chunks on up to thread_count() threads.
template <ChunkedFormat Format>
MatrixTextRead read_chunked(const Input& in, Format& format, const MatrixTextTuning& tuning,
                            RealMatrix& d) {
  using Status = MatrixTextRead::Status;
  const std::size_t buffer = buffer_bytes_for(tuning);
  MatrixTextRead r;
  ChunkStart start;
  {
    Window w(in, buffer);
    w.open(0, UINT64_MAX);
    switch (format.begin(w, r, start)) {
      case Head::rows:
        break;
      case Head::empty:
        r.status = create_matrix(d, 0, 0);
        return r;
      case Head::done:
        return r;
    }
  }

  const int threads = thread_count();
  const std::uint64_t size = in.size - start.offset;
  // The head ends before the file does, so size and the chunk are at least 1.
  const std::uint64_t chunk = chunk_bytes_for(size, threads, tuning.chunk_bytes);
  const auto chunks = static_cast<std::size_t>((size + chunk - 1) / chunk);
  const std::size_t workers = std::min(chunks, static_cast<std::size_t>(threads));
  ScratchPool pool(in, buffer, workers, Format::field_caches);
  const std::int64_t tile_rows = tile_rows_for(r.cols);
  pool.make_tiles(tile_rows, r.cols);
  format.make_workers(workers);
  auto span = [&](std::size_t k) {
    const std::uint64_t first = start.offset + k * chunk;
    return ChunkSpan{k, first, std::min(in.size, first + chunk)};
  };

  std::vector<ChunkCount> counts(chunks);
  std::vector<ChunkFill> fills(chunks);
  std::vector<std::int64_t> line_base(chunks + 1, start.lines);
  std::vector<std::int64_t> row_base(chunks + 1, 0);
  std::atomic<std::size_t> first_stop{chunks};
  FillProgress progress(chunks);
  std::size_t used = 0;  // chunks up to the one that ends the rows
  std::uint64_t values = 0;
  RealMatrix m;

  // Both passes in one round of threads: the worker that completes the last
  // count settles the shape and makes the matrix while the others wait.
  auto count = [&](int worker, std::size_t k) {
    if (k >= first_stop.load(std::memory_order_relaxed)) return;  // after the rows' end
    counts[k] = format.count(pool.at(worker).window, span(k), first_stop);
    if (counts[k].stopped) lower_to(first_stop, k);
  };
  auto settle = [&](int worker) -> std::size_t {
    used = std::min(chunks, first_stop.load() + 1);
    for (std::size_t k = 0; k < used; ++k) {
      line_base[k + 1] = line_base[k] + counts[k].lines;
      row_base[k + 1] = row_base[k] + counts[k].rows;
    }
    r.rows = format.rows_of(row_base[used]);
    r.status = shape_status(d, r.rows, r.cols);
    if (r.status != Status::ok) return 0;
    values = static_cast<std::uint64_t>(r.rows) * static_cast<std::uint64_t>(r.cols);
    if (!format.fillable(pool.at(worker).window, r)) return 0;
    r.status = create_matrix(m, r.rows, r.cols);
    return r.status == Status::ok && values != 0 ? used : 0;
  };
  auto fill = [&](int worker, std::size_t k) {
    const ChunkPlace at{line_base[k], row_base[k], std::min(row_base[k + 1], r.rows)};
    if (at.row >= at.row_end || progress.moot(k)) return;
    Scratch& s = pool.at(worker);
    MatrixSink sink(m, s.tile_for(tile_rows, r.cols), tile_rows);
    ChunkFill& f = fills[k];
    f = format.fill(s, worker, span(k), at, sink, progress);
    if (f.state == ChunkFill::State::ok && f.rows != at.row_end - at.row) {
      f.state = ChunkFill::State::irregular;
    }
    progress.note(f, k);
  };
  parallel_two_rounds(chunks, static_cast<int>(workers), count, settle, fill);

  Window& w = pool.at(0).window;
  if (r.status == Status::bad_text) {
    format.settle(w, r, 0);
    return r;
  }
  if (r.status != Status::ok) return r;
  // The first chunk in file order that did not fill as counted decides.
  std::uint64_t rows_end = 0;  // past the last row; 0 while none is read
  bool again = false;
  for (std::size_t k = 0; values != 0 && k < used && row_base[k] < r.rows; ++k) {
    const ChunkFill& f = fills[k];
    if (f.state == ChunkFill::State::fault) {
      r.status = Status::bad_text;
      r.error = f.error;
      format.settle(w, r, 0);
      return r;
    }
    if (f.state == ChunkFill::State::irregular ||
        f.rows != std::min(row_base[k + 1], r.rows) - row_base[k]) {
      again = true;
      break;
    }
    if (f.rows > 0) rows_end = f.end;
  }
  if (again) {
    if constexpr (Format::refills_in_place) {
      if (!format.refill(pool.at(0), m, r, rows_end)) {
        format.settle(w, r, 0);
        return r;
      }
    } else {
      return read_sequential(in, format, tuning, d);
    }
  }
  format.settle(w, r, rows_end);
  if (r.status == Status::ok) d = std::move(m);
  return r;
}

// Reads `in` into d (unset on entry, or the result is already_set) by the
// format's rules, and settles what every rule set settles alike: a read of
// the input that failed (its errno), a buffer that could not be had (ENOMEM),
// and a file that changed while it was read (status changed, d unset again).
template <ChunkedFormat Format>
MatrixTextRead read_text(const Input& in, RealMatrix& d, Format& format,
                         const MatrixTextTuning& tuning) {
  using Status = MatrixTextRead::Status;
  MatrixTextRead failed;
  if (d.is_set()) {
    failed.status = Status::already_set;
    return failed;
  }
  failed.status = Status::read_failed;
  try {
    MatrixTextRead r =
        in.regular ? read_chunked(in, format, tuning, d) : read_sequential(in, format, tuning, d);
    if (!changed_since_described(in)) return r;
    if (r.status == Status::ok) d = RealMatrix();
    failed.status = Status::changed;
    return failed;
  } catch (const ReadFailure& f) {
    failed.os_error = f.os_error;
  } catch (const std::bad_alloc&) {  // a read buffer, a tile or the rows held
    failed.os_error = ENOMEM;
  } catch (const std::length_error&) {
    failed.os_error = ENOMEM;
  }
  return failed;
}

// Describes the input at fd and reads it with read(in); read_failed with
// the errno when fd cannot be looked at.
template <class Read>
MatrixTextRead read_descriptor(int fd, Read&& read) {
  Input in;
  if (const int err = describe_input(fd, in); err != 0) {
    MatrixTextRead failed;
    failed.status = MatrixTextRead::Status::read_failed;
    failed.os_error = err;
    return failed;
  }
  return read(in);
}

}  // namespace gridkit::detail
