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

// Bytes at a token's start that are made visible before it is parsed: a
// plain number shorter than this needs no second look.
constexpr std::size_t token_lookahead = 128;

// The first max_error_text bytes of a token, its whole length, and whether
// it holds a NUL byte.
struct TokenText {
  char bytes[max_error_text];
  std::size_t size = 0;
  std::uint64_t length = 0;
  bool nul = false;

  void clear() noexcept {
    size = 0;
    length = 0;
    nul = false;
  }
  void append(const char* first, const char* last) noexcept {
    const auto all = static_cast<std::size_t>(last - first);
    const std::size_t n = std::min(all, max_error_text - size);
    std::memcpy(bytes + size, first, n);
    size += n;
    length += all;
  }
};

// Where a read stands on its line.
struct Cursor {
  bool cross_lines = true;   // false: a read stops at the line end
  bool after_value = false;  // a value was taken on this line since the last comma
  bool fresh = true;         // nothing taken on this line yet
  std::int64_t line = 1;
  // The first line seen to hold a NUL byte in the rest of a line passed over
  // (skip_line) or in a word that ended the row count; 0 when none.
  std::int64_t nul_line = 0;
  // A stream's check of the writer's layout: the bytes every line must take
  // with its line-feed, 0 when not checked, -1 once a line did not.
  std::int64_t layout_bytes = 0;
  std::uint64_t line_start = 0;  // offset of the current line, while checked
};

// Moves c to the line that starts at `next`, just past a line-feed of w.
void new_line(const Window& w, Cursor& c, const char* next) noexcept {
  ++c.line;
  c.after_value = false;
  c.fresh = true;
  if (c.layout_bytes > 0) {
    const std::uint64_t at = w.offset(next);
    if (at - c.line_start != static_cast<std::uint64_t>(c.layout_bytes)) c.layout_bytes = -1;
    c.line_start = at;
  }
}

enum class Next { value, line_end, end, bad };

// Whether the token that started before q ends at q.
bool ends_token(const Window& w, const char* q) noexcept {
  if (q == w.end) return w.eof();
  switch (*q) {
    case ' ':
    case '\t':
    case ',':
    case '\n':
      return true;
    case '\r':
      return q + 1 == w.end ? w.eof() : q[1] == '\n';
    default:
      return false;
  }
}

// The token at w.p, however long, through the scanner.
Next read_token_general(Window& w, Cursor& c, double& x, TokenText& text) {
  RealTokenScanner scanner;
  text.clear();
  for (;;) {
    const char* const s = w.p;
    const char* t = s;
    bool found = false;
    for (; t != w.end; ++t) {
      const char ch = *t;
      if (ch == ' ' || ch == '\t' || ch == ',' || ch == '\n') {
        found = true;
        break;
      }
      if (ch == '\r') {
        if (t + 1 != w.end) {
          if (t[1] == '\n') {
            found = true;
            break;
          }
        } else {
          found = w.eof();
          break;  // undecided until the next byte is read
        }
      }
    }
    scanner.feed(s, t);
    text.append(s, t);
    w.p = t;
    // A NUL byte ends the read: the rest of the token does not matter.
    if (std::memchr(s, '\0', static_cast<std::size_t>(t - s)) != nullptr) {
      text.nul = true;
      return Next::bad;
    }
    if (found || (t == w.end && w.eof())) break;
    w.more();
  }
  if (!scanner.finish(x)) return Next::bad;
  c.after_value = true;
  return Next::value;
}

// The next value of a read: passes over blanks, tabs, line ends (or stops at
// one, returning line_end, when the cursor does not cross lines) and one
// comma after each value. On bad, `text` holds the offending token.
Next next_value(Window& w, Cursor& c, double& x, TokenText& text) {
  for (;;) {
    const char* const e = w.end;
    const char* const p = skip_white(w.p, e);
    w.p = p;
    if (p == e) {
      if (!w.more()) return Next::end;
      continue;
    }
    const char ch = *p;
    if (ch == '\n') {
      w.p = p + 1;
      new_line(w, c, w.p);
      if (!c.cross_lines) return Next::line_end;
      continue;
    }
    if (ch == '\r') {
      if (p + 1 == e && !w.eof()) {
        w.more();
        continue;
      }
      if (p + 1 == e || p[1] == '\n') {
        w.p = p + 1;
        continue;
      }
      break;  // a carriage return inside a line belongs to a token
    }
    if (ch == ',') {
      if (!c.after_value) {
        text.clear();
        text.append(p, p + 1);
        return Next::bad;
      }
      c.after_value = false;
      w.p = p + 1;
      continue;
    }
    break;
  }
  w.want(token_lookahead);
  if (const char* q = parse_plain_decimal(w.p, w.end, x); q != nullptr && ends_token(w, q)) {
    w.p = q;
    c.after_value = true;
    return Next::value;
  }
  return read_token_general(w, c, x, text);
}

// Moves past the next line-feed. The first NUL byte of the text, when it
// is on the way, stops it there instead, noted in c.nul_line: the read ends
// at it, so nothing after it is looked at.
void skip_line(Window& w, Cursor& c) {
  for (;;) {
    const auto have = static_cast<std::size_t>(w.end - w.p);
    const auto* nl = static_cast<const char*>(std::memchr(w.p, '\n', have));
    const std::size_t span = nl != nullptr ? static_cast<std::size_t>(nl - w.p) : have;
    if (span != 0 && c.nul_line == 0) {
      if (const void* z = std::memchr(w.p, '\0', span); z != nullptr) {
        c.nul_line = c.line;
        w.p = static_cast<const char*>(z);
        return;
      }
    }
    if (nl != nullptr) {
      w.p = nl + 1;
      new_line(w, c, w.p);
      return;
    }
    w.p = w.end;
    if (!w.more()) return;
  }
}

// Words of the first line: blanks and tabs separate them, and a carriage
// return right before the line's end is not part of it.
class ColumnCounter {
 public:
  void feed(const char* first, const char* last) noexcept {
    for (const char* q = first; q != last; ++q) {
      if (pending_cr_) {
        take('\r');
        pending_cr_ = false;
      }
      if (*q == '\r') {
        pending_cr_ = true;
      } else {
        take(*q);
      }
    }
  }
  [[nodiscard]] std::int64_t columns() const noexcept { return cols_; }

 private:
  void take(char ch) noexcept {
    const bool white = whitechar(ch);
    if (last_white_ && !white) ++cols_;
    last_white_ = white;
  }
  std::int64_t cols_ = 0;
  bool last_white_ = true;
  bool pending_cr_ = false;
};

// The end of the first line in [p, end): its line-feed, or its first NUL
// byte (which ends the read at once: there is no earlier line whose error
// could come first), or nullptr when the line goes on past end.
const char* first_line_stop(const char* p, const char* end) noexcept {
  const auto n = static_cast<std::size_t>(end - p);
  const auto* nl = static_cast<const char*>(std::memchr(p, '\n', n));
  const auto* z = static_cast<const char*>(
      std::memchr(p, '\0', nl != nullptr ? static_cast<std::size_t>(nl - p) : n));
  return z != nullptr ? z : nl;
}

// Columns of the first line, or -1 when it holds a NUL byte.
std::int64_t first_line_columns(const ColumnCounter& counter, const char* stop) noexcept {
  return stop != nullptr && *stop == '\0' ? -1 : counter.columns();
}

// Columns of a regular file, its first line scanned through the window (-1
// for a NUL byte on it).
std::int64_t count_columns(Window& w) {
  w.open(0, UINT64_MAX);
  ColumnCounter counter;
  for (;;) {
    const char* stop = first_line_stop(w.p, w.end);
    if (stop != nullptr) {
      counter.feed(w.p, stop);
      return first_line_columns(counter, stop);
    }
    counter.feed(w.p, w.end);
    w.p = w.end;
    if (!w.more()) return counter.columns();
  }
}

// Columns of a stream (-1 for a NUL byte on its first line): its first line
// is read into the window and stays there for the reading that follows.
std::int64_t hold_first_line(Window& w) {
  w.open(0, UINT64_MAX);
  std::size_t scanned = 0;
  const char* stop = nullptr;
  for (;;) {
    stop = first_line_stop(w.p + scanned, w.end);
    const auto have = static_cast<std::size_t>(w.end - w.p);
    if (stop != nullptr || !w.more()) break;
    scanned = have;
  }
  ColumnCounter counter;
  counter.feed(w.p, stop != nullptr ? stop : w.end);
  return first_line_columns(counter, stop);
}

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
  MatrixTextError error;
  std::uint64_t end = 0;  // without failure: the offset just past the last row read
};

// The exact sequential reader from the start of the text at w (which must be
// at offset 0), with c fresh: rows of `cols` values each, into `sink`. With
// known_rows >= 0 it reads that many rows (the count is settled); otherwise
// it counts the rows as it goes and, after a failed row, reads on to finish
// the count. A NUL byte in the rows read or in the rest of their lines fails
// the read where it stands, as one in the word that ends the count does;
// further on, the count only notes the first one in c.nul_line.
template <class Sink>
ExactOutcome read_exact(Window& w, Cursor& c, std::int64_t cols, std::int64_t known_rows,
                        Sink& sink) {
  ExactOutcome out;
  std::int64_t valid = 0;  // lines whose first value read: the row count so far
  bool count_done = false;
  double x = 0;
  TokenText text;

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
  auto fail = [&](const MatrixTextError& error, bool line_done) {
    out.failed = true;
    out.error = error;
    if (known_rows < 0 && !count_done) {
      if (!line_done) skip_line(w, c);
      finish_count();
    }
    out.rows = known_rows >= 0 ? known_rows : valid;
    return out;
  };

  std::int64_t k = 0;  // rows read
  while (cols > 0 && (known_rows >= 0 ? k < known_rows : !(count_done && valid == k))) {
    const RowSlot slot = sink.row(k);
    c.after_value = false;
    for (std::int64_t j = 0; j < cols; ++j) {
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
      if (got == Next::bad && text.nul) return fail(nul_error(c.line), false);
      // A row starts on a fresh line, so with j == 0 the count is done here:
      // row k + 1 exists only if the count reached it.
      if (j == 0 && known_rows < 0 && valid == k) {
        sink.finish();
        out.rows = k;
        out.end = w.offset(w.p);
        return out;
      }
      MatrixTextError error;
      error.kind =
          got == Next::end ? MatrixTextError::Kind::end_of_text : MatrixTextError::Kind::bad_value;
      error.line = c.line;
      error.row = k + 1;
      error.column = j + 1;
      if (got == Next::bad) {
        error.text.assign(text.bytes, text.size);
        error.text_length = text.length;
      }
      return fail(error, false);
    }
    sink.done(k);
    ++k;
    skip_line(w, c);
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
// False when the chunk is not regular (a NUL byte included).
bool fill_chunk(Window& w, std::uint64_t first, std::uint64_t limit, std::int64_t row,
                std::int64_t row_end, std::int64_t cols, MatrixSink& sink,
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
    Next got = next_value(w, c, x, text);
    if (got == Next::line_end) continue;
    const RowSlot slot = sink.row(row);
    for (std::int64_t j = 0; j < cols; ++j) {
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

// Reads the rest of a stream from w.p on, c going along, while something
// is left to find: each line-feed keeps the layout check of c going, and
// with `find_nul` the line of the first NUL byte goes to c.nul_line.
void drain_stream(Window& w, Cursor& c, bool find_nul) {
  for (;;) {
    while (c.layout_bytes > 0 || (find_nul && c.nul_line == 0)) {
      const auto have = static_cast<std::size_t>(w.end - w.p);
      const auto* nl = static_cast<const char*>(std::memchr(w.p, '\n', have));
      const std::size_t span = nl != nullptr ? static_cast<std::size_t>(nl - w.p) : have;
      if (find_nul && c.nul_line == 0 && std::memchr(w.p, '\0', span) != nullptr) {
        c.nul_line = c.line;
      }
      if (nl == nullptr) break;
      w.p = nl + 1;
      new_line(w, c, w.p);
    }
    // Nothing left to look for: after a read that went through, a NUL byte
    // is the error whatever follows; after a failed one, only a cut last
    // line could still come first.
    if (c.layout_bytes <= 0 && (!find_nul || c.nul_line != 0)) return;
    w.p = w.end;
    if (!w.more()) return;
  }
}

MatrixTextRead read_regular(const Input& in, RealMatrix& d, const MatrixTextTuning& tuning) {
  const int threads = thread_count();
  const std::uint64_t chunk = chunk_bytes_for(in.size, threads, tuning.chunk_bytes);
  const auto chunks = static_cast<std::size_t>((in.size + chunk - 1) / chunk);
  const std::size_t buffer = std::max(
      min_buffer_bytes, tuning.buffer_bytes != 0 ? tuning.buffer_bytes : default_buffer_bytes);
  const std::size_t workers = std::min(chunks, static_cast<std::size_t>(threads));
  ScratchPool pool(in, buffer, workers);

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
      std::size_t seen = first_stop.load(std::memory_order_relaxed);
      while (k < seen && !first_stop.compare_exchange_weak(seen, k)) {
      }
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
    if (!fill_chunk(s.window, first, limit, base[k], base[k + 1], r.cols, sink, irregular, &end)) {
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
  const std::size_t buffer = std::max(
      min_buffer_bytes, tuning.buffer_bytes != 0 ? tuning.buffer_bytes : default_buffer_bytes);
  Window w(in, buffer);
  MatrixTextRead r;
  r.cols = hold_first_line(w);
  if (r.cols < 0) return nul_on_first_line();

  ExactOutcome outcome;
  StagingSink staged(r.cols);
  Cursor c;
  if (r.cols > 0) c.layout_bytes = layout_line_bytes(r.cols);
  if (d.is_set()) {
    DropSink sink;
    outcome = read_exact(w, c, r.cols, -1, sink);
  } else {
    outcome = read_exact(w, c, r.cols, -1, staged);
  }
  r.rows = outcome.rows;
  // The damage beyond the read; after a NUL byte there is none to find.
  if (!outcome.failed || outcome.error.kind != MatrixTextError::Kind::nul_byte) {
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
  MatrixTextRead failed;
  failed.status = MatrixTextRead::Status::read_failed;
  try {
    MatrixTextRead r = in.regular ? read_regular(in, d, tuning) : read_stream(in, d, tuning);
    if (!changed_since_described(in)) return r;
    if (r.status == MatrixTextRead::Status::ok) d = RealMatrix();  // d was unset on entry
    failed.status = MatrixTextRead::Status::changed;
    return failed;
  } catch (const ReadFailure& f) {
    failed.os_error = f.os_error;
  } catch (const std::bad_alloc&) {  // a read buffer or tile
    failed.os_error = ENOMEM;
  }
  return failed;
}

}  // namespace gridkit::detail
