#include "matrix_text/internal/classic_format.hpp"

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
#include "matrix_text/internal/line_seek.hpp"
#include "matrix_text/internal/matrix_sink.hpp"
#include "matrix_text/internal/matrix_text_reader.hpp"
#include "matrix_text/internal/real_token.hpp"
#include "matrix_text/internal/scratch_pool.hpp"
#include "matrix_text/internal/staging_sink.hpp"
#include "matrix_text/internal/window.hpp"
#include "utils/internal/parallel.hpp"

// How the classic rules read.
//
// The chunked driver runs the two passes (ClassicFormat::count and fill).
// Pass 1 counts, per chunk, the lines whose first value reads (the row
// count's one-value reads) and whether a line that does not start with a
// value ends the count there; the rows are the sum up to the first such
// chunk. Pass 2 fills the rows on the assumption that each row is one line
// holding at least the columns' values. A chunk that meets anything else (a
// line with fewer values, so that its row would continue on the next line, a
// bad value, a count that differs from pass 1) is irregular, and the exact
// sequential reader then reads the whole file again (refill): it gives the
// same values for regular files and the exact diagnostic for the others.
//
// The exact reader goes once through the text, counting rows and filling them
// at the same time: the row count's reads take the first value of every
// non-blank line, and the fill reads every such first value too, in the same
// order, so one scan settles both. It serves a non-seekable input (read once),
// the fallback above and the dry run that finds the error of a shape the file
// cannot fill.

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
    error.kind = got == Next::end ? error_kind::ends_inside_row : error_kind::not_a_number;
    error.line = c.line;
    error.row = k + 1;
    error.column = j + 1;
    if (got == Next::bad) {
      set_text(error, token);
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

// A NUL byte on the first line: the read ends there, before any shape.
void nul_on_first_line(MatrixTextRead& r) {
  r.cols = 0;
  r.status = MatrixTextRead::Status::bad_text;
  r.error = nul_error(1);
}

void fail_with(MatrixTextRead& r, const ReadError& error) {
  r.status = MatrixTextRead::Status::bad_text;
  r.error = error;
}

}  // namespace

Head ClassicFormat::begin(Window& w, MatrixTextRead& r, ChunkStart& /*start*/) {
  r.cols = count_columns(w);
  if (r.cols >= 0) return Head::rows;
  nul_on_first_line(r);
  return Head::done;
}

// Pass 1 over the lines that start in the chunk: those whose first value
// reads, up to a line that does not start with a value (which ends the
// count there).
ChunkCount ClassicFormat::count(Window& w, const ChunkSpan& span,
                                const std::atomic<std::size_t>& first_stop) {
  ChunkCount out;
  if (!open_at_line(w, span.first, span.limit, span.limit + token_lookahead)) return out;
  Cursor c;
  c.cross_lines = false;
  double x = 0;
  TokenText text;
  while (w.offset(w.p) < span.limit) {
    // A chunk after one that ended the count does not matter.
    if (first_stop.load(std::memory_order_relaxed) < span.index) return out;
    c.after_value = false;
    const Next got = next_value(w, c, x, text);
    if (got == Next::line_end) continue;
    if (got == Next::end) break;
    if (got == Next::bad) {
      out.stopped = true;
      break;
    }
    ++out.rows;
    if (!skip_line_within(w, span.limit)) break;
  }
  return out;
}

// A shape the bytes cannot fill: its error, found without storing.
bool ClassicFormat::fillable(Window& w, MatrixTextRead& r) const {
  const auto values = static_cast<std::uint64_t>(r.rows) * static_cast<std::uint64_t>(r.cols);
  if (values <= value_capacity(in_.size)) return true;
  w.open(0, UINT64_MAX);
  DropSink sink;
  Cursor c;
  const ExactOutcome dry = read_exact(w, c, r.cols, r.rows, sink);
  if (!dry.failed) return true;
  fail_with(r, dry.error);
  return false;
}

// Pass 2 over the lines that start in the chunk: one row per non-blank line,
// each holding at least the columns' values; anything else is irregular (a
// NUL byte included). The worker's cache of field values is kept from chunk
// to chunk.
ChunkFill ClassicFormat::fill(Scratch& s, int /*worker*/, const ChunkSpan& span,
                              const ChunkPlace& at, MatrixSink& sink,
                              const FillProgress& progress) {
  ChunkFill out;
  Window& w = s.window;
  const std::int64_t cols = sink.cols();
  if (!open_at_line(w, span.first, span.limit, span.limit)) return out;
  Cursor c;
  c.cross_lines = false;
  double x = 0;
  TokenText text;
  std::int64_t row = at.row;
  auto irregular = [&] {
    sink.finish();
    out.state = ChunkFill::State::irregular;
    return out;
  };
  while (row < at.row_end && w.offset(w.p) < span.limit) {
    if (progress.moot(span.index)) return irregular();
    c.after_value = false;
    const RowSlot slot = sink.row(row);
    // The line start: as many values as keep the writer's layout.
    std::int64_t j = take_layout_fields(w, s.fields, slot.p, slot.stride, cols);
    Next got = Next::value;
    if (j == 0) {
      got = next_value(w, c, x, text);
      if (got == Next::line_end) continue;
    } else {
      c.after_value = true;
    }
    for (; j < cols; ++j) {
      if (j > 0) got = next_value(w, c, x, text);
      if (got != Next::value) return irregular();
      slot.p[j * slot.stride] = x;
    }
    sink.done(row);
    ++row;
    skip_line(w, c);
    if (c.nul_line != 0) return irregular();
  }
  sink.finish();
  out.rows = row - at.row;
  out.end = w.offset(w.p);
  return out;
}

bool ClassicFormat::refill(Scratch& s, RealMatrix& m, MatrixTextRead& r, std::uint64_t& rows_end) {
  Window& w = s.window;
  w.open(0, UINT64_MAX);
  const std::int64_t tile_rows = tile_rows_for(r.cols);
  MatrixSink sink(m, s.tile_for(tile_rows, r.cols), tile_rows);
  Cursor c;
  const ExactOutcome exact = read_exact(w, c, r.cols, r.rows, sink);
  if (exact.failed) {
    fail_with(r, exact.error);
    return false;
  }
  rows_end = exact.end;
  return true;
}

// What the read found, settled against the damage beyond it: a NUL byte
// after the last row (the read saw the rows' lines), a cut last line.
void ClassicFormat::settle(Window& w, MatrixTextRead& r, std::uint64_t rows_end) const {
  if (r.status == MatrixTextRead::Status::bad_text) {
    r.error = *first_fault(r.error, 0, cut_line(w, in_, r.cols));
    return;
  }
  if (auto fault =
          first_fault(std::nullopt, nul_line_from(w, rows_end), cut_line(w, in_, r.cols))) {
    fail_with(r, *fault);
  }
}

bool ClassicFormat::read_stream(Window& w, std::optional<StagingSink>& held, MatrixTextRead& r) {
  Cursor c;
  FirstLine first;
  read_first_line(w, c, first);
  r.cols = first.cols;
  if (r.cols < 0) {
    nul_on_first_line(r);
    return true;
  }
  held.emplace(r.cols);
  const ExactOutcome outcome = read_exact(w, c, r.cols, -1, *held, &first);
  r.rows = outcome.rows;
  // The damage beyond the read; after a NUL byte there is none to find.
  if (!outcome.failed || outcome.error.kind != error_kind::nul_byte) {
    drain_stream(w, c, !outcome.failed);
  }
  const std::uint64_t last_line = w.consumed() - c.line_start;
  const bool cut = c.layout_bytes > 0 && c.line > 1 && last_line > 0 &&
                   last_line < static_cast<std::uint64_t>(c.layout_bytes) - 1;
  auto fault = first_fault(outcome.failed ? std::optional(outcome.error) : std::nullopt,
                           outcome.failed ? 0 : c.nul_line, cut ? c.line : 0);
  if (fault) fail_with(r, *fault);
  return false;
}

}  // namespace gridkit::detail
