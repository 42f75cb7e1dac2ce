// Internal to gridkit's matrix text reader: the classic rules' free-format
// input, read through a Window: the tokens and values of a read, where it
// stands on its line, the words of the first line, and the damage beyond the
// rows of a stream. Not part of the public interface. The functions are
// inline: the chunked passes and the exact reader call them for every value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gridkit/utils/whitechar.hpp"
#include "matrix_text/internal/matrix_text_reader.hpp"
#include "matrix_text/internal/read_window.hpp"
#include "matrix_text/internal/real_token.hpp"

namespace gridkit::detail {

// Bytes at a token's start that are made visible before it is parsed: a
// plain number shorter than this needs no second look.
inline constexpr std::size_t token_lookahead = 128;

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
inline void new_line(const Window& w, Cursor& c, const char* next) noexcept {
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
inline bool ends_token(const Window& w, const char* q) noexcept {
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
inline Next read_token_general(Window& w, Cursor& c, double& x, TokenText& text) {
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
inline Next next_value(Window& w, Cursor& c, double& x, TokenText& text) {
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
inline void skip_line(Window& w, Cursor& c) {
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
inline const char* first_line_stop(const char* p, const char* end) noexcept {
  const auto n = static_cast<std::size_t>(end - p);
  const auto* nl = static_cast<const char*>(std::memchr(p, '\n', n));
  const auto* z = static_cast<const char*>(
      std::memchr(p, '\0', nl != nullptr ? static_cast<std::size_t>(nl - p) : n));
  return z != nullptr ? z : nl;
}

// Columns of the first line, or -1 when it holds a NUL byte.
inline std::int64_t first_line_columns(const ColumnCounter& counter, const char* stop) noexcept {
  return stop != nullptr && *stop == '\0' ? -1 : counter.columns();
}

// Columns of a regular file, its first line scanned through the window (-1
// for a NUL byte on it).
inline std::int64_t count_columns(Window& w) {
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
inline std::int64_t hold_first_line(Window& w) {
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

// Reads the rest of a stream from w.p on, c going along, while something
// is left to find: each line-feed keeps the layout check of c going, and
// with `find_nul` the line of the first NUL byte goes to c.nul_line.
inline void drain_stream(Window& w, Cursor& c, bool find_nul) {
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

}  // namespace gridkit::detail
