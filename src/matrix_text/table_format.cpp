#include "matrix_text/internal/table_format.hpp"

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
#include "matrix_text/internal/damage.hpp"
#include "matrix_text/internal/layout_fields.hpp"
#include "matrix_text/internal/line_seek.hpp"
#include "matrix_text/internal/matrix_sink.hpp"
#include "matrix_text/internal/real_token.hpp"
#include "matrix_text/internal/row_fields.hpp"
#include "matrix_text/internal/scratch_pool.hpp"

// How a table is read.
//
// Every row is one line, so a regular file splits into chunks of whole lines
// that can be read independently. The lines up to the first row are read
// first, on the calling thread (begin): they give the field count. Then the
// chunked driver's two passes over the chunks that follow: count looks at the
// start of every line, which gives every chunk its first line number and row
// number and the matrix its shape; fill converts the rows, each chunk keeping
// its first fault. The driver reports the fault of the first chunk that has
// one, so it is the first in file order whatever the thread count. A chunk
// that fills fewer rows than it counted can only be a file that changed
// between the passes: the driver then reads it again as a stream, whose rows
// are those of the text as it now stands (table_format_stream.cpp).

namespace gridkit::detail {
namespace {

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

// Whether the row whose content is [b, e) reads whole in the writer's
// layout: plan.fields fields, each a blank and then field_width bytes that
// hold one plain decimal between blanks (layout_field_value), white or the
// content's end after each, nothing but white after the last. Such fields are
// the ones the blank-separated rules split the row into, of the same values;
// they go to out[k * stride]. The fields are at fixed places, so that no
// field waits for the one before it. On false, out may be written in part.
bool read_layout_row(const char* b, const char* e, const Plan& plan, double* out,
                     std::int64_t stride, LayoutFieldCache& cache) noexcept {
  if (plan.delimiter != '\0' || !cache.ok()) return false;
  const char* p = b;
  for (std::int64_t k = 0; k < plan.fields; ++k) {
    if (e - p < layout_pitch || *p != ' ') return false;
    const char* const s = p + 1;
    p = s + field_width;
    if (p != e && !whitechar(*p)) return false;
    if (!layout_field_value(s, cache, out[k * stride])) return false;
  }
  return skip_white(p, e) == e;
}

// Reads the row whose content is [b, e) into slot: its wanted fields, in
// result column order, values of fields met before taken from `cache`. vals
// holds a value per field (used with plan.use). False with err set when the
// row is faulty.
bool read_row(const char* b, const char* e, const Plan& plan, std::int64_t line,
              const RowSlot& slot, double* vals, LayoutFieldCache& cache, ReadError& err) {
  const bool all = plan.use.empty();
  double* const out = all ? slot.p : vals;
  const std::int64_t stride = all ? slot.stride : 1;
  std::int64_t f = 0;
  // A row in the writer's layout takes the fast way; any other row, or one
  // that leaves it part way, is read field by field from its start.
  if (!read_layout_row(b, e, plan, out, stride, cache) &&
      !read_row_fields<false>(
          LineFields(b, e, plan.delimiter, &cache), plan, line, 0,
          [&](std::int64_t k) { return all || plan.wanted[static_cast<std::size_t>(k)] != 0; },
          [&](std::int64_t k, double x) { out[k * stride] = x; }, f, err)) {
    return false;
  }
  if (!all) {
    for (std::size_t k = 0; k < plan.use.size(); ++k) {
      slot.p[static_cast<std::int64_t>(k) * slot.stride] = vals[plan.use[k]];
    }
  }
  return true;
}

// Calls on_line(b, e, nul) for each line from the window's position on whose
// start lies before `limit`, [b, e) being the line without its line-feed,
// held whole in the window; on_line returns false to stop there. A line that
// holds a NUL byte is given up to it with nul true, and is the last one.
template <class OnLine>
void walk_lines(Window& w, std::uint64_t limit, OnLine&& on_line) {
  w.end_at_nul();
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
    const bool nul = nl == nullptr && w.hit_nul();
    if (w.p == w.end && !nul) return;  // the input ended with the line before
    if (!on_line(w.p, nl != nullptr ? nl : w.end, nul)) return;
    if (nl == nullptr) {
      w.p = w.end;
      return;
    }
    w.p = nl + 1;
  }
}

// Passes over the first `lines` lines at the window's position; the lines
// actually passed over. A NUL byte in them sets nul_line to its line.
std::int64_t skip_lines(Window& w, std::int64_t lines, std::int64_t& nul_line) {
  std::int64_t done = 0;
  if (lines > 0) {
    walk_lines(w, UINT64_MAX, [&](const char*, const char*, bool nul) {
      ++done;
      if (nul) nul_line = done;
      return done < lines;
    });
    // walk_lines stops on the last line skipped without moving past it.
    if (done == lines && nul_line == 0) {
      const auto* nl =
          static_cast<const char*>(std::memchr(w.p, '\n', static_cast<std::size_t>(w.end - w.p)));
      w.p = nl != nullptr ? nl + 1 : w.end;
    }
  }
  return done;
}

// The first row at the window's position: sets plan.fields and
// plan.first_line (lines before it counted from `line`) and leaves the
// window at its start. False when there is no row; then a line holding a NUL
// byte sets nul_line to its line.
bool find_first_row(Window& w, std::int64_t line, Plan& plan, std::int64_t& nul_line) {
  bool found = false;
  walk_lines(w, UINT64_MAX, [&](const char* b, const char* e, bool nul) {
    ++line;
    if (nul) {
      nul_line = line;
      return false;
    }
    if (!is_row(b, e, plan)) return true;
    plan.fields = count_fields(b, content_end(b, e, plan), plan.delimiter);
    plan.first_line = line;
    found = true;
    return false;
  });
  return found;
}

}  // namespace

TableFormat::TableFormat(const LoadOptions& o) : o_(o) {
  plan_.delimiter = o.delimiter;
  plan_.comments = o.comments;
}

// The lines up to the first row, on the calling thread.
Head TableFormat::begin(Window& w, MatrixTextRead& r, ChunkStart& start) {
  if (o_.max_rows == 0) return Head::empty;
  std::int64_t nul_line = 0;
  const std::int64_t skipped = skip_lines(w, o_.skiprows, nul_line);
  if (nul_line == 0 && !find_first_row(w, skipped, plan_, nul_line) && nul_line == 0) {
    return Head::empty;
  }
  if (nul_line != 0) {  // the read ends there, before any shape
    r.status = MatrixTextRead::Status::bad_text;
    r.error = nul_error(nul_line);
    return Head::done;
  }
  start.offset = w.offset(w.p);
  start.lines = plan_.first_line - 1;
  if (!pick_columns(o_.usecols, plan_, r.error)) {
    r.status = MatrixTextRead::Status::bad_text;
    return Head::done;
  }
  r.cols = result_cols(plan_);
  return Head::rows;
}

void TableFormat::make_workers(std::size_t workers) {
  vals_.assign(workers, {});
  if (!plan_.use.empty()) {
    for (auto& v : vals_) v.resize(static_cast<std::size_t>(plan_.fields));
  }
}

// Pass 1: the chunk's lines, and its rows (a cheap look at the start of each
// line).
ChunkCount TableFormat::count(Window& w, const ChunkSpan& span,
                              const std::atomic<std::size_t>& /*first_stop*/) {
  ChunkCount c;
  w.end_at_nul();  // a chunk's first line start is not looked for past one
  if (!open_at_line(w, span.first, span.limit, span.limit)) return c;
  walk_lines(w, span.limit, [&](const char* b, const char* e, bool nul) {
    ++c.lines;
    // A line holding a NUL byte ends the rows: it is counted as the row
    // whose fault it is.
    if (nul || is_row(b, e, plan_)) ++c.rows;
    c.stopped = nul;
    return true;
  });
  return c;
}

std::int64_t TableFormat::rows_of(std::int64_t counted) const noexcept {
  return o_.max_rows >= 0 ? std::min<std::int64_t>(counted, o_.max_rows) : counted;
}

// Pass 2: the chunk's rows, up to its first fault.
ChunkFill TableFormat::fill(Scratch& s, int worker, const ChunkSpan& span, const ChunkPlace& at,
                            MatrixSink& sink, const FillProgress& progress) {
  ChunkFill f;
  Window& w = s.window;
  w.end_at_nul();  // a chunk's first line start is not looked for past one
  if (!open_at_line(w, span.first, span.limit, span.limit)) return f;
  std::int64_t line = at.line;
  std::int64_t row = at.row;
  double* const vals = vals_[static_cast<std::size_t>(worker)].data();
  walk_lines(w, span.limit, [&](const char* b, const char* e, bool nul) {
    ++line;
    if (nul) {
      if (progress.moot(span.index)) return false;
      f.state = ChunkFill::State::fault;
      f.error = nul_error(line);
      return false;
    }
    const char* ce = content_end(b, e, plan_);
    if (skip_white(b, ce) == ce) return true;
    if (progress.moot(span.index)) return false;
    if (!read_row(b, ce, plan_, line, sink.row(row), vals, s.fields, f.error)) {
      f.state = ChunkFill::State::fault;
      return false;
    }
    sink.done(row);
    return ++row < at.row_end;
  });
  sink.finish();
  f.rows = row - at.row;
  return f;
}

}  // namespace gridkit::detail
