#include <emmintrin.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "gridkit/utils/thread_count.hpp"
#include "gridkit/utils/whitechar.hpp"
#include "matrix_text/internal/damage.hpp"
#include "matrix_text/internal/free_format.hpp"
#include "matrix_text/internal/layout_fields.hpp"
#include "matrix_text/internal/matrix_text_reader.hpp"
#include "matrix_text/internal/read_window.hpp"
#include "matrix_text/internal/real_token.hpp"
#include "matrix_text/internal/staging_sink.hpp"
#include "utils/internal/parallel.hpp"

// How the reading goes.
//
// A regular file is read in two passes over chunks of its bytes, both in one
// round of threads, each thread reading its chunks with pread into its own
// buffer. A chunk owns the
// lines that start in it. Pass 1 counts, per chunk, the lines whose first
// value reads (the row count's one-value reads) and whether a line that does
// not start with a value ends the count there; the rows are the sum up to the
// first such chunk. Pass 2 then fills the rows on the assumption that each
// row is one line holding at least the columns' values (the row base of a
// chunk is the sum of the counts before it). A chunk that meets anything else
// (a line with fewer values, so that its row would continue on the next line,
// a bad value, a count that differs from pass 1) marks the fill irregular, and
// the exact sequential reader then reads the whole file again: it gives the
// same values for regular files and the exact diagnostic for the others.
//
// The exact reader goes once through the text, counting rows and filling them
// at the same time: the row count's reads take the first value of every
// non-blank line, and the fill reads every such first value too, in the same
// order, so one scan settles both. It serves a non-seekable input (read once),
// a regular file that is one chunk, the fallback above and the dry run that
// finds the error of a shape the file cannot fill.
//
// Values are parsed row by row into a small row-major tile and stored column
// by column into the column-major matrix, so that the stores go to
// consecutive addresses.

namespace gridkit::detail {
namespace {

// Rows that are read but not kept.
class DropSink {
 public:
  RowSlot row(std::int64_t /*i*/) noexcept { return {&scratch_, 0}; }
  void done(std::int64_t /*i*/) noexcept {}
  void finish() noexcept {}

 private:
  double scratch_ = 0;
};

struct ExactOutcome {
  std::int64_t rows = 0;
  bool failed = false;
  ReadError error;
  std::uint64_t end = 0;  // without failure: the offset just past the last row read
};

// The exact sequential reader from the start of the text at w (which must be
// at offset 0), with c fresh: rows of `cols` values each, into `sink`. With
// known_rows >= 0 it reads that many rows (the count is settled); otherwise
// it counts the rows as it goes and, after a failed row, reads on to finish
// the count. A NUL byte in the rows read or in the rest of their lines fails
// the read where it stands, as one in the word that ends the count does;
// further on, the count only notes the first one in c.nul_line.
//
// With `first`, the stream's first line has been read by read_first_line,
// w and c standing where it left them: row 1 begins with its values.
template <class Sink>
ExactOutcome read_exact(Window& w, Cursor& c, std::int64_t cols, std::int64_t known_rows,
                        Sink& sink, const FirstLine* first = nullptr) {
  ExactOutcome out;
  std::int64_t valid = 0;  // lines whose first value read: the row count so far
  bool count_done = false;
  double x = 0;
  TokenText text;
  LayoutFieldCache fields;

  // The row count from the line at w on, where nothing has been read yet.
  auto finish_count = [&]() {
    if (count_done) return;
    for (;;) {
      c.after_value = false;
      const Next got = next_value(w, c, x, text);
      if (got != Next::value) {
        if (got == Next::bad && text.nul && c.nul_line == 0) c.nul_line = c.line;
        break;
      }
      ++valid;
      skip_line(w, c);
    }
    count_done = true;
  };
  // Ends the read with `error`, the count finished first when it must be.
  auto fail = [&](const ReadError& error, bool line_done) {
    out.failed = true;
    out.error = error;
    if (known_rows < 0 && !count_done) {
      if (!line_done) skip_line(w, c);
      finish_count();
    }
    out.rows = known_rows >= 0 ? known_rows : valid;
    return out;
  };

  // Row k + 1 cannot be read: the token at its value j + 1 is no value, or
  // the text ends there.
  auto row_fails = [&](Next got, std::int64_t k, std::int64_t j, const TokenText& token) {
    if (got == Next::bad && token.nul) return fail(nul_error(c.line), false);
    // A row starts on a fresh line, so with j == 0 the count is done here:
    // row k + 1 exists only if the count reached it.
    if (j == 0 && known_rows < 0 && valid == k) {
      sink.finish();
      out.rows = k;
      out.end = w.offset(w.p);
      return out;
    }
    ReadError error;
    error.kind = got == Next::end ? ReadError::Kind::end_of_text : ReadError::Kind::bad_value;
    error.line = c.line;
    error.row = k + 1;
    error.column = j + 1;
    if (got == Next::bad) {
      error.text.assign(token.bytes, token.size);
      error.text_length = token.length;
    }
    return fail(error, false);
  };

  std::int64_t k = 0;  // rows read
  while (cols > 0 && (known_rows >= 0 ? k < known_rows : !(count_done && valid == k))) {
    const RowSlot slot = sink.row(k);
    std::int64_t j = 0;
    bool line_passed = false;  // the row's line end is behind w already
    if (k == 0 && first != nullptr) {
      // Row 1 from the first line's values, c standing after them.
      const auto n = static_cast<std::int64_t>(first->values.size());
      j = std::min(cols, n);
      for (std::int64_t i = 0; i < j; ++i) slot.p[i * slot.stride] = first->values[i];
      if (j > 0) ++valid;
      if (j == n && j < cols && first->bad) return row_fails(Next::bad, k, j, first->text);
      line_passed = first->passed && j == cols;
    } else {
      c.after_value = false;
      // The row's line start: as many values as keep the writer's layout.
      j = take_layout_fields(w, fields, slot.p, slot.stride, cols);
      if (j > 0) {
        if (c.fresh && !count_done) ++valid;
        c.fresh = false;
        c.after_value = true;
      }
    }
    for (; j < cols; ++j) {
      const Next got = next_value(w, c, x, text);
      if (c.fresh && !count_done) {
        if (got == Next::value) {
          ++valid;
        } else {
          count_done = true;
        }
      } else if (got == Next::end) {
        count_done = true;
      }
      c.fresh = false;
      if (got == Next::value) {
        slot.p[j * slot.stride] = x;
        continue;
      }
      return row_fails(got, k, j, text);
    }
    sink.done(k);
    ++k;
    if (!line_passed) skip_line(w, c);
    if (c.nul_line != 0) return fail(nul_error(c.nul_line), true);
  }
  sink.finish();
  out.end = w.offset(w.p);
  if (known_rows >= 0) {
    out.rows = known_rows;
  } else {
    if (cols == 0) finish_count();
    out.rows = valid;
  }
  return out;
}

struct ChunkCount {
  std::int64_t rows = 0;
  bool stopped = false;  // a line that does not start with a value ends the count here
};

// Pass 1 over the lines that start in [first, limit).
ChunkCount count_chunk(Window& w, std::uint64_t first, std::uint64_t limit,
                       const std::atomic<std::size_t>& first_stop, std::size_t chunk) {
  ChunkCount out;
  if (!open_at_line(w, first, limit, limit + token_lookahead)) return out;
  Cursor c;
  c.cross_lines = false;
  double x = 0;
  TokenText text;
  while (w.offset(w.p) < limit) {
    // A chunk after one that ended the count does not matter.
    if (first_stop.load(std::memory_order_relaxed) < chunk) return out;
    c.after_value = false;
    const Next got = next_value(w, c, x, text);
    if (got == Next::line_end) continue;
    if (got == Next::end) break;
    if (got == Next::bad) {
      out.stopped = true;
      break;
    }
    ++out.rows;
    if (!skip_line_within(w, limit)) break;
  }
  return out;
}

// Pass 2 over the lines that start in [first, limit): rows [row, row_end),
// one per non-blank line; *end becomes the offset just past the last one.
// False when the chunk is not regular (a NUL byte included). `fields` is the
// worker's cache of field values, kept from chunk to chunk.
bool fill_chunk(Window& w, std::uint64_t first, std::uint64_t limit, std::int64_t row,
                std::int64_t row_end, std::int64_t cols, MatrixSink& sink, LayoutFieldCache& fields,
                const std::atomic<bool>& irregular, std::uint64_t* end) {
  if (row == row_end) return true;
  if (!open_at_line(w, first, limit, limit)) return false;
  Cursor c;
  c.cross_lines = false;
  double x = 0;
  TokenText text;
  while (row < row_end && w.offset(w.p) < limit) {
    if (irregular.load(std::memory_order_relaxed)) return false;
    c.after_value = false;
    const RowSlot slot = sink.row(row);
    // The line start: as many values as keep the writer's layout.
    std::int64_t j = take_layout_fields(w, fields, slot.p, slot.stride, cols);
    Next got = Next::value;
    if (j == 0) {
      got = next_value(w, c, x, text);
      if (got == Next::line_end) continue;
    } else {
      c.after_value = true;
    }
    for (; j < cols; ++j) {
      if (j > 0) got = next_value(w, c, x, text);
      if (got != Next::value) return false;
      slot.p[j * slot.stride] = x;
    }
    sink.done(row);
    ++row;
    skip_line(w, c);
    if (c.nul_line != 0) return false;
  }
  sink.finish();
  *end = w.offset(w.p);
  return row == row_end;
}

// A NUL byte on the first line: the read ends there, before any shape.
MatrixTextRead nul_on_first_line() {
  MatrixTextRead r;
  r.status = MatrixTextRead::Status::bad_text;
  r.error = nul_error(1);
  return r;
}

MatrixTextRead fill_failed(const MatrixTextRead& shape, const ExactOutcome& outcome) {
  MatrixTextRead r = shape;
  r.status = MatrixTextRead::Status::bad_text;
  r.error = outcome.error;
  return r;
}

// Values a text of `bytes` bytes can hold at most.
std::uint64_t value_capacity(std::uint64_t bytes) noexcept { return bytes / 2 + bytes % 2; }

MatrixTextRead read_regular(const Input& in, RealMatrix& d, const MatrixTextTuning& tuning) {
  const int threads = thread_count();
  const std::uint64_t chunk = chunk_bytes_for(in.size, threads, tuning.chunk_bytes);
  const auto chunks = static_cast<std::size_t>((in.size + chunk - 1) / chunk);
  const std::size_t buffer = buffer_bytes_for(tuning);
  const std::size_t workers = std::min(chunks, static_cast<std::size_t>(threads));
  ScratchPool pool(in, buffer, workers, true);

  MatrixTextRead r;
  r.cols = count_columns(pool.at(0).window);
  if (r.cols < 0) return nul_on_first_line();
  const std::int64_t tile_rows = tile_rows_for(r.cols);
  pool.make_tiles(tile_rows, r.cols);

  // Both passes in one round of threads (parallel_two_rounds): the worker
  // that completes the last chunk of pass 1 settles the shape and creates the
  // matrix while the others wait, then all fill.
  std::vector<ChunkCount> counts(chunks);
  std::atomic<std::size_t> first_stop{chunks};
  std::atomic<bool> irregular{false};
  bool filling = false;  // the chunks are filled in parallel
  std::size_t used = 0;  // chunks up to the one that ends the count
  std::vector<std::int64_t> base;
  std::uint64_t values = 0;
  // The offset just past the last row once filled; 0 while no row is read,
  // so that the whole text lies beyond.
  std::uint64_t rows_end = 0;
  RealMatrix m;

  // Pass 1: the rows of chunk k, unless an earlier chunk ended the count.
  auto count = [&](int worker, std::size_t k) {
    if (k >= first_stop.load(std::memory_order_relaxed)) return;
    const std::uint64_t first = k * chunk;
    const std::uint64_t limit = std::min(in.size, first + chunk);
    counts[k] = count_chunk(pool.at(worker).window, first, limit, first_stop, k);
    if (counts[k].stopped) {
      lower_to(first_stop, k);
    }
  };
  // Then, on the worker that completes the count: the shape and the matrix;
  // returns the chunks to fill in parallel, or 0.
  auto settle = [&](int worker) -> std::size_t {
    used = std::min(chunks, first_stop.load() + 1);
    base.assign(used + 1, 0);
    for (std::size_t k = 0; k < used; ++k) base[k + 1] = base[k] + counts[k].rows;
    r.rows = base[used];
    r.status = shape_status(d, r.rows, r.cols);
    if (r.status != MatrixTextRead::Status::ok) return 0;
    values = static_cast<std::uint64_t>(r.rows) * static_cast<std::uint64_t>(r.cols);
    // A shape the bytes cannot fill: its error, found without storing.
    if (values > value_capacity(in.size)) {
      Window& w = pool.at(worker).window;
      w.open(0, UINT64_MAX);
      DropSink sink;
      Cursor c;
      const ExactOutcome dry = read_exact(w, c, r.cols, r.rows, sink);
      if (dry.failed) {
        r = fill_failed(r, dry);
        return 0;
      }
    }
    r.status = create_matrix(m, r.rows, r.cols);
    if (r.status != MatrixTextRead::Status::ok || values == 0) return 0;
    filling = used > 1;  // one chunk: the exact reader, below
    return filling ? used : 0;
  };
  // Pass 2: chunk k filled on the assumption of one row per non-blank line.
  auto fill = [&](int worker, std::size_t k) {
    if (irregular.load(std::memory_order_relaxed)) return;
    Scratch& s = pool.at(worker);
    MatrixSink sink(m, s.tile_for(tile_rows, r.cols), tile_rows);
    const std::uint64_t first = k * chunk;
    const std::uint64_t limit = std::min(in.size, first + chunk);
    std::uint64_t end = 0;
    if (!fill_chunk(s.window, first, limit, base[k], base[k + 1], r.cols, sink, s.fields, irregular,
                    &end)) {
      irregular.store(true, std::memory_order_relaxed);
    } else if (base[k] < base[k + 1] && base[k + 1] == r.rows) {
      rows_end = end;  // one chunk holds the last row
    }
  };
  parallel_two_rounds(chunks, static_cast<int>(workers), count, settle, fill);

  // What the read found, settled against the damage beyond it: a NUL byte
  // after the last row (the read saw the rows' lines), a cut last line.
  Window& w = pool.at(0).window;
  if (r.status == MatrixTextRead::Status::bad_text) {
    r.error = *first_fault(r.error, 0, cut_line(w, in, r.cols));
    return r;
  }
  if (r.status != MatrixTextRead::Status::ok) return r;
  if (values != 0 && (!filling || irregular.load())) {
    w.open(0, UINT64_MAX);
    MatrixSink sink(m, pool.at(0).tile_for(tile_rows, r.cols), tile_rows);
    Cursor c;
    ExactOutcome exact = read_exact(w, c, r.cols, r.rows, sink);
    if (exact.failed) {
      exact.error = *first_fault(exact.error, 0, cut_line(w, in, r.cols));
      return fill_failed(r, exact);
    }
    rows_end = exact.end;
  }
  if (auto fault = first_fault(std::nullopt, nul_line_from(w, rows_end), cut_line(w, in, r.cols))) {
    r.status = MatrixTextRead::Status::bad_text;
    r.error = *std::move(fault);
    return r;
  }
  d = std::move(m);
  return r;
}

MatrixTextRead read_stream(const Input& in, RealMatrix& d, const MatrixTextTuning& tuning) {
  const std::size_t buffer = buffer_bytes_for(tuning);
  Window w(in, buffer);
  Cursor c;
  FirstLine first;
  read_first_line(w, c, first);
  MatrixTextRead r;
  r.cols = first.cols;
  if (r.cols < 0) return nul_on_first_line();

  ExactOutcome outcome;
  StagingSink staged(r.cols);
  if (d.is_set()) {
    DropSink sink;
    outcome = read_exact(w, c, r.cols, -1, sink, &first);
  } else {
    outcome = read_exact(w, c, r.cols, -1, staged, &first);
  }
  r.rows = outcome.rows;
  // The damage beyond the read; after a NUL byte there is none to find.
  if (!outcome.failed || outcome.error.kind != ReadError::Kind::nul_byte) {
    drain_stream(w, c, !outcome.failed);
  }
  const std::uint64_t last_line = w.consumed() - c.line_start;
  const bool cut = c.layout_bytes > 0 && c.line > 1 && last_line > 0 &&
                   last_line < static_cast<std::uint64_t>(c.layout_bytes) - 1;
  auto fault = first_fault(outcome.failed ? std::optional(outcome.error) : std::nullopt,
                           outcome.failed ? 0 : c.nul_line, cut ? c.line : 0);
  outcome.failed = fault.has_value();
  if (fault) outcome.error = *std::move(fault);

  r.status = shape_status(d, r.rows, r.cols);
  if (r.status != MatrixTextRead::Status::ok) return r;
  const auto values = static_cast<std::uint64_t>(r.rows) * static_cast<std::uint64_t>(r.cols);
  if (outcome.failed && values > value_capacity(w.consumed())) return fill_failed(r, outcome);

  RealMatrix m;
  r.status = create_matrix(m, r.rows, r.cols);
  if (r.status == MatrixTextRead::Status::ok && values != 0 && staged.dropped()) {
    r.status = MatrixTextRead::Status::no_memory;  // the rows could not be held
  }
  if (r.status != MatrixTextRead::Status::ok) return r;
  if (outcome.failed) return fill_failed(r, outcome);
  if (values != 0) staged.move_into(m);
  d = std::move(m);
  return r;
}

}  // namespace

MatrixTextRead::Status shape_status(const RealMatrix& d, std::int64_t rows,
                                    std::int64_t cols) noexcept {
  if (d.is_set()) return MatrixTextRead::Status::already_set;
  std::int64_t count = 0;
  std::int64_t bytes = 0;
  if (__builtin_mul_overflow(rows, cols, &count) || __builtin_mul_overflow(count, 8, &bytes)) {
    return MatrixTextRead::Status::count_overflow;
  }
  if (rows > INT_MAX || cols > INT_MAX) return MatrixTextRead::Status::beyond_int;
  return MatrixTextRead::Status::ok;
}

MatrixTextRead::Status create_matrix(RealMatrix& m, std::int64_t rows, std::int64_t cols) noexcept {
  try {
    m = RealMatrix(static_cast<int>(rows), static_cast<int>(cols));
  } catch (const std::exception&) {  // bad_alloc, or a length the vector refuses
    return MatrixTextRead::Status::no_memory;
  }
  return MatrixTextRead::Status::ok;
}

MatrixTextRead read_matrix_text(int fd, RealMatrix& d, const MatrixTextTuning& tuning) {
  Input in;
  if (const int err = describe_input(fd, in); err != 0) {
    MatrixTextRead failed;
    failed.status = MatrixTextRead::Status::read_failed;
    failed.os_error = err;
    return failed;
  }
  return read_matrix_text(in, d, tuning);
}

MatrixTextRead read_matrix_text(const Input& in, RealMatrix& d, const MatrixTextTuning& tuning) {
  return settle_read<MatrixTextRead>(
      in, d, [&] { return in.regular ? read_regular(in, d, tuning) : read_stream(in, d, tuning); });
}

}  // namespace gridkit::detail
