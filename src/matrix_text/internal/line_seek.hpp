// Internal to gridkit's matrix text readers: moving a window to the start of
// a line, as a chunk of a regular file begins at its first whole line. Not
// part of the public interface.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "matrix_text/internal/window.hpp"

namespace gridkit::detail {

// Moves past the next line-feed if the line after it starts before `limit`;
// false when it does not (w is then somewhere before limit).
inline bool skip_line_within(Window& w, std::uint64_t limit) {
  for (;;) {
    const std::uint64_t at = w.offset(w.p);
    if (at + 1 >= limit) return false;
    const std::size_t span =
        static_cast<std::size_t>(std::min<std::uint64_t>(w.end - w.p, limit - 1 - at));
    const void* nl = std::memchr(w.p, '\n', span);
    if (nl != nullptr) {
      w.p = static_cast<const char*>(nl) + 1;
      return true;
    }
    w.p += span;
    if (w.p == w.end && !w.more()) return false;
  }
}

// Moves a regular file's window to the first line that starts in [first,
// limit): false when there is none.
inline bool open_at_line(Window& w, std::uint64_t first, std::uint64_t limit, std::uint64_t hint) {
  if (first == 0) {
    w.open(0, hint);
    return limit > 0;
  }
  w.open(first - 1, hint);
  return skip_line_within(w, limit);
}

}  // namespace gridkit::detail
