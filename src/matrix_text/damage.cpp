/*
 * Looks through a matrix text for NUL bytes and a cut last line, and picks which fault a read
 * reports. The scans move the Window they are given, so a caller's position in it is lost. Line
 * numbers start at 1; 0 means nothing was found.
 */
#include "matrix_text/internal/damage.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace gridkit::detail {

ReadError nul_error(std::int64_t line) {
  ReadError e;
  e.kind = error_kind::nul_byte;
  e.line = line;
  return e;
}

std::optional<ReadError> first_fault(std::optional<ReadError> read, std::int64_t nul_line,
                                     std::int64_t cut_line) {
  if (!read && nul_line != 0) return nul_error(nul_line);
  if (cut_line != 0 &&
      (!read || (read->kind != error_kind::nul_byte && read->line >= cut_line))) {
    ReadError cut;
    cut.kind = error_kind::truncated;
    cut.line = cut_line;
    return cut;
  }
  return read;
}

std::int64_t line_at(Window& w, std::uint64_t at) {
  w.open(0, at);
  std::int64_t line = 1;
  for (;;) {
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(w.end - w.p), at - w.offset(w.p)));
    line += std::count(w.p, w.p + n, '\n');
    w.p += n;
    if (w.offset(w.p) >= at || !w.more()) return line;
  }
}

std::int64_t nul_line_from(Window& w, std::uint64_t from) {
  w.open(from, UINT64_MAX);
  for (;;) {
    const void* z = std::memchr(w.p, '\0', static_cast<std::size_t>(w.end - w.p));
    // The offset is taken before line_at reopens the window, which ends the use of z.
    if (z != nullptr) return line_at(w, w.offset(static_cast<const char*>(z)));
    w.p = w.end;
    if (!w.more()) return 0;
  }
}

std::int64_t cut_line(Window& w, const Input& in, std::int64_t cols) {
  if (cols <= 0) return 0;
  const auto bytes = static_cast<std::uint64_t>(layout_line_bytes(cols));
  const std::uint64_t full = in.size / bytes;
  const std::uint64_t rest = in.size % bytes;
  if (full == 0 || rest == 0 || rest >= bytes - 1) return 0;
  w.open(in.size - 1, UINT64_MAX);
  w.want(1);
  if (w.p == w.end || *w.p == '\n') return 0;
  // Every line-feed where a line of the layout ends it, and no other.
  w.open(0, UINT64_MAX);
  std::uint64_t next = bytes - 1;
  for (;;) {
    const void* nl = std::memchr(w.p, '\n', static_cast<std::size_t>(w.end - w.p));
    if (nl != nullptr) {
      if (w.offset(static_cast<const char*>(nl)) != next) return 0;
      next += bytes;
      w.p = static_cast<const char*>(nl) + 1;
      continue;
    }
    w.p = w.end;
    if (!w.more()) break;
  }
  return next == full * bytes + bytes - 1 ? static_cast<std::int64_t>(full) + 1 : 0;
}

}  // namespace gridkit::detail
