#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gridkit/matrix_text/loadtxt.hpp"
#include "gridkit/utils/thread_count.hpp"
#include "gridkit/utils/whitechar.hpp"
#include "matrix_text/internal/read_window.hpp"
#include "matrix_text/internal/real_token.hpp"
#include "matrix_text/internal/table_plan.hpp"
#include "matrix_text/internal/table_reader.hpp"
#include "utils/internal/parallel.hpp"

// How a table is read.
//
// Every row is one line, so a regular file splits into chunks of whole lines
// that can be read independently, as the classic reader's chunks are. The
// lines up to the first row are read first, on the calling thread: they give
// the field count. Then two rounds over the chunks that follow, in one round
// of threads: the first counts each chunk's lines and rows (a cheap look at the
// start of every line), which gives every chunk its first line number and row
// number and the matrix its shape; the second converts the rows into the
// matrix, each chunk keeping its first fault. The fault reported is the one of
// the first chunk that has one, so it is the first in file order whatever the
// thread count. A non-seekable input is read once, its rows held row by row
// until the end.

namespace gridkit::detail {
namespace {

const char* find_white(const char* p, const char* e) noexcept {
  while (p != e && !whitechar(*p)) ++p;
  return p;
}

// The line [b, e) (no line-feed) without a carriage return before its end.
const char* strip_cr(const char* b, const char* e) noexcept {
  return e != b && e[-1] == '\r' ? e - 1 : e;
}

// The end of the line's content: before its comment and final carriage return.
const char* content_end(const char* b, const char* e, const Plan& plan) noexcept {
  e = strip_cr(b, e);
  if (plan.comments.empty()) return e;
  const std::size_t at = std::string_view(b, static_cast<std::size_t>(e - b)).find(plan.comments);
  return at == std::string_view::npos ? e : b + at;
}

// Whether the line [b, e) is a row. Only its start is looked at: its first
// character that is no blank or tab, and whether a comment starts before it.
bool is_row(const char* b, const char* e, const Plan& plan) noexcept {
  e = strip_cr(b, e);
  const char* q = skip_white(b, e);
  if (q == e) return false;
  if (plan.comments.empty()) return true;
  const char* stop = std::min(e, q + plan.comments.size());
  return std::string_view(b, static_cast<std::size_t>(stop - b)).find(plan.comments) ==
         std::string_view::npos;
}

// Fields of the content [b, e) from p on.
std::int64_t count_fields(const char* p, const char* e, char delimiter) noexcept {
  if (delimiter != '\0') return 1 + std::count(p, e, delimiter);
  std::int64_t n = 0;
  for (p = skip_white(p, e); p != e; p = skip_white(find_white(p, e), e)) ++n;
  return n;
}

// Reads the row whose content is [b, e) into slot: its wanted fields, in
// result column order. vals holds a value per field (used with plan.use).
// False with err set when the row is faulty.
bool read_row(const char* b, const char* e, const Plan& plan, std::int64_t line,
              const RowSlot& slot, double* vals, ReadError& err) {
  const bool all = plan.use.empty();
  double* const out = all ? slot.p : vals;
  const std::int64_t stride = all ? slot.stride : 1;
  std::int64_t f = 0;
  auto fault = [&](ReadError::Kind kind) {
    err.kind = kind;
    err.line = line;
    err.column = f + 1;
    return false;
  };
  auto wrong_count = [&](std::int64_t found) {
    err.fields = found;
    err.first_fields = plan.fields;
    err.first_line = plan.first_line;
    return fault(ReadError::Kind::field_count);
  };
  if (plan.delimiter == '\0') {
    for (const char* p = skip_white(b, e); p != e; ++f) {
      if (f == plan.fields) return wrong_count(f + count_fields(p, e, '\0'));
      const char* fe = nullptr;
      if (all || plan.wanted[static_cast<std::size_t>(f)] != 0) {
        double x = 0;
        const char* q = parse_plain_decimal(p, e, x);
        if (q != nullptr && (q == e || whitechar(*q))) {
          fe = q;
        } else {
          fe = find_white(p, e);
          if (!parse_real(p, fe, x)) {
            set_text(err, p, fe);
            return fault(ReadError::Kind::bad_value);
          }
        }
        out[f * stride] = x;
      } else {
        fe = find_white(p, e);
      }
      p = skip_white(fe, e);
    }
  } else {
    for (const char* p = b;; ++f) {
      const auto* d =
          static_cast<const char*>(std::memchr(p, plan.delimiter, static_cast<std::size_t>(e - p)));
      if (d == nullptr) d = e;
      if (f == plan.fields) return wrong_count(f + count_fields(p, e, plan.delimiter));
      const char* s = skip_white(p, d);
      const char* t = d;
      while (t != s && whitechar(t[-1])) --t;
      if (s == t) return fault(ReadError::Kind::empty_field);
      if (all || plan.wanted[static_cast<std::size_t>(f)] != 0) {
        double x = 0;
        if (!convert(s, t, x)) {
          set_text(err, s, t);
          return fault(ReadError::Kind::bad_value);
        }
        out[f * stride] = x;
      }
      if (d == e) {
        ++f;
        break;
      }
      p = d + 1;
    }
  }
  if (f != plan.fields) return wrong_count(f);
  if (!all) {
    for (std::size_t k = 0; k < plan.use.size(); ++k) {
      slot.p[static_cast<std::int64_t>(k) * slot.stride] = vals[plan.use[k]];
    }
  }
  return true;
}

// Calls on_line(b, e) for each line from the window's position on whose start
// lies before `limit`, [b, e) being the line without its line-feed, held
// whole in the window; on_line returns false to stop there.
template <class OnLine>
void walk_lines(Window& w, std::uint64_t limit, OnLine&& on_line) {
  while (w.offset(w.p) < limit) {
    std::size_t scanned = 0;
    const char* nl = nullptr;
    for (;;) {
      nl = static_cast<const char*>(
          std::memchr(w.p + scanned, '\n', static_cast<std::size_t>(w.end - w.p) - scanned));
      if (nl != nullptr) break;
      scanned = static_cast<std::size_t>(w.end - w.p);
      if (!w.more()) break;
    }
    if (w.p == w.end) return;  // the input ended with the line before
    if (!on_line(w.p, nl != nullptr ? nl : w.end)) return;
    if (nl == nullptr) {
      w.p = w.end;
      return;
    }
    w.p = nl + 1;
  }
}

// Passes over the first `lines` lines at the window's position; the lines
// actually passed over.
std::int64_t skip_lines(Window& w, std::int64_t lines) {
  std::int64_t done = 0;
  if (lines > 0) {
    walk_lines(w, UINT64_MAX, [&](const char*, const char*) { return ++done < lines; });
    // walk_lines stops on the last line skipped without moving past it.
    if (done == lines) {
      const auto* nl =
          static_cast<const char*>(std::memchr(w.p, '\n', static_cast<std::size_t>(w.end - w.p)));
      w.p = nl != nullptr ? nl + 1 : w.end;
    }
  }
  return done;
}

// The first row at the window's position: sets plan.fields and
// plan.first_line (lines before it counted from `line`) and leaves the
// window at its start. False when there is no row.
bool find_first_row(Window& w, std::int64_t line, Plan& plan) {
  bool found = false;
  walk_lines(w, UINT64_MAX, [&](const char* b, const char* e) {
    ++line;
    if (!is_row(b, e, plan)) return true;
    plan.fields = count_fields(b, content_end(b, e, plan), plan.delimiter);
    plan.first_line = line;
    found = true;
    return false;
  });
  return found;
}

struct ChunkCount {
  std::int64_t lines = 0;
  std::int64_t rows = 0;
};

struct ChunkFill {
  std::int64_t rows = 0;  // rows read
  bool failed = false;
  ReadError error;
};

MatrixTextRead read_regular_table(const Input& in, RealMatrix& d, const LoadOptions& o,
                                  const MatrixTextTuning& tuning) {
  const std::size_t buffer = buffer_bytes_for(tuning);
  const int threads = thread_count();
  MatrixTextRead r;
  Plan plan;
  plan.delimiter = o.delimiter;
  plan.comments = o.comments;

  // The lines before the first row, on the calling thread.
  std::uint64_t start = 0;
  {
    Window w(in, buffer);
    w.open(0, UINT64_MAX);
    const std::int64_t skipped = skip_lines(w, o.skiprows);
    if (o.max_rows == 0 || !find_first_row(w, skipped, plan)) {
      r.status = shape_status(d, 0, 0);
      if (r.status == MatrixTextRead::Status::ok) r.status = create_matrix(d, 0, 0);
      return r;
    }
    start = w.offset(w.p);
    if (!pick_columns(o.usecols, plan, r.error)) return bad_row(r, r.error);
  }
  r.cols = result_cols(plan);

  const std::uint64_t size = in.size - start;
  const std::uint64_t chunk = chunk_bytes_for(size, threads, tuning.chunk_bytes);
  const auto chunks = static_cast<std::size_t>((size + chunk - 1) / chunk);
  const std::size_t workers = std::min(chunks, static_cast<std::size_t>(threads));
  ScratchPool pool(in, buffer, workers, false);
  auto bounds = [&](std::size_t k) {
    const std::uint64_t first = start + k * chunk;
    return std::pair{first, std::min(in.size, first + chunk)};
  };

  const std::int64_t tile_rows = tile_rows_for(r.cols);
  pool.make_tiles(tile_rows, r.cols);
  std::vector<std::vector<double>> vals(workers);
  if (!plan.use.empty()) {
    for (auto& v : vals) v.resize(static_cast<std::size_t>(plan.fields));
  }
  std::vector<ChunkCount> counts(chunks);
  std::vector<std::int64_t> line_base(chunks + 1, plan.first_line - 1);
  std::vector<std::int64_t> row_base(chunks + 1, 0);
  std::vector<ChunkFill> fills(chunks);
  std::atomic<std::size_t> first_failed{chunks};
  RealMatrix m;

  // Round 1: lines and rows per chunk.
  auto count = [&](int worker, std::size_t k) {
    Window& w = pool.at(worker).window;
    const auto [first, limit] = bounds(k);
    if (!open_at_line(w, first, limit, limit)) return;
    ChunkCount& c = counts[k];
    walk_lines(w, limit, [&](const char* b, const char* e) {
      ++c.lines;
      if (is_row(b, e, plan)) ++c.rows;
      return true;
    });
  };
  // Then, on one thread, the shape and the matrix: the chunks to fill, or 0.
  auto settle = [&](int /*worker*/) -> std::size_t {
    for (std::size_t k = 0; k < chunks; ++k) {
      line_base[k + 1] = line_base[k] + counts[k].lines;
      row_base[k + 1] = row_base[k] + counts[k].rows;
    }
    r.rows = row_base[chunks];
    if (o.max_rows >= 0) r.rows = std::min<std::int64_t>(r.rows, o.max_rows);
    r.status = shape_status(d, r.rows, r.cols);
    if (r.status == MatrixTextRead::Status::ok) r.status = create_matrix(m, r.rows, r.cols);
    return r.status == MatrixTextRead::Status::ok ? chunks : 0;
  };
  // Round 2: the rows, each chunk up to its first fault; chunks after one
  // that failed need not finish.
  auto fill = [&](int worker, std::size_t k) {
    const std::int64_t row_end = std::min(row_base[k + 1], r.rows);
    if (row_base[k] >= row_end) return;
    Scratch& s = pool.at(worker);
    Window& w = s.window;
    const auto [first, limit] = bounds(k);
    if (!open_at_line(w, first, limit, limit)) return;
    MatrixSink sink(m, s.tile_for(tile_rows, r.cols), tile_rows);
    ChunkFill& f = fills[k];
    std::int64_t line = line_base[k];
    std::int64_t row = row_base[k];
    walk_lines(w, limit, [&](const char* b, const char* e) {
      ++line;
      const char* ce = content_end(b, e, plan);
      if (skip_white(b, ce) == ce) return true;
      if (first_failed.load(std::memory_order_relaxed) < k) return false;
      if (!read_row(b, ce, plan, line, sink.row(row), vals[static_cast<std::size_t>(worker)].data(),
                    f.error)) {
        f.failed = true;
        lower_to(first_failed, k);
        return false;
      }
      sink.done(row);
      return ++row < row_end;
    });
    sink.finish();
    f.rows = row - row_base[k];
  };
  parallel_two_rounds(chunks, static_cast<int>(workers), count, settle, fill);
  if (r.status != MatrixTextRead::Status::ok) return r;
  for (std::size_t k = 0; k < chunks && row_base[k] < r.rows; ++k) {
    if (fills[k].failed) return bad_row(r, fills[k].error);
    // Fewer rows than counted: the file changed while it was read.
    if (fills[k].rows != std::min(row_base[k + 1], r.rows) - row_base[k]) {
      r.status = MatrixTextRead::Status::changed;
      return r;
    }
  }
  d = std::move(m);
  return r;
}

}  // namespace

std::string check_load_options(const LoadOptions& o) {
  if (o.delimiter == '\n' || o.delimiter == '\r') return "the delimiter cannot be a line end";
  if (o.comments.find_first_of("\r\n") != std::string::npos) {
    return "the comments marker cannot hold a line end";
  }
  if (o.skiprows < 0) return "skiprows is " + std::to_string(o.skiprows) + "; it must be 0 or more";
  if (o.max_rows < -1) {
    return "max_rows is " + std::to_string(o.max_rows) + "; it must be -1 (all) or 0 or more";
  }
  for (const int u : o.usecols) {
    if (u < 1) return "usecols holds " + std::to_string(u) + "; columns are numbered from 1";
  }
  return {};
}

MatrixTextRead read_table(int fd, RealMatrix& d, const LoadOptions& o,
                          const MatrixTextTuning& tuning) {
  MatrixTextRead failed;
  if (d.is_set()) {
    failed.status = MatrixTextRead::Status::already_set;
    return failed;
  }
  Input in;
  failed.os_error = describe_input(fd, in);
  if (failed.os_error != 0) {
    failed.status = MatrixTextRead::Status::read_failed;
    return failed;
  }
  return read_table(in, d, o, tuning);
}

MatrixTextRead read_table(const Input& in, RealMatrix& d, const LoadOptions& o,
                          const MatrixTextTuning& tuning) {
  MatrixTextRead failed;
  if (d.is_set()) {
    failed.status = MatrixTextRead::Status::already_set;
    return failed;
  }
  return settle_read<MatrixTextRead>(in, d, [&] {
    return in.regular ? read_regular_table(in, d, o, tuning) : read_stream_table(in, d, o, tuning);
  });
}

}  // namespace gridkit::detail
