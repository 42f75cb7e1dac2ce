// Internal to gridkit's matrix text reader: the classic rules' free-format
// input, read through a Window: the tokens and values of a read, where it
// stands on its line, the words and values of the first line, and the damage
// beyond the rows of a stream. Not part of the public interface. The functions are
// inline: the chunked passes and the exact reader call them for every value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gridkit/utils/whitechar.hpp"
#include "matrix_text/internal/matrix_text_reader.hpp"
#include "matrix_text/internal/real_token.hpp"
#include "matrix_text/internal/token.hpp"
#include "matrix_text/internal/window.hpp"

namespace gridkit::detail {

// Bytes at a token's start that are made visible before it is parsed: a
// plain number shorter than this needs no second look.
inline constexpr std::size_t token_lookahead = 128;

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

// The start of a stream, read by read_first_line: the columns, and the
// values of the first line that row 1 begins with.
struct FirstLine {
  std::int64_t cols = 0;       // words of the first line; -1 for a NUL byte on it
  std::vector<double> values;  // its values from its start, as read
  bool bad = false;            // the token after them is not a value: `text`
  TokenText text;
  bool passed = false;  // the line's end was read: the window stands at line 2
};

// Counts the words of the first line in the bytes a window reads.
class FirstLineTap {
 public:
  static void feed(void* self, const char* first, const char* last) noexcept {
    auto& t = *static_cast<FirstLineTap*>(self);
    if (t.done_) return;
    const char* stop = first_line_stop(first, last);
    t.counter_.feed(first, stop != nullptr ? stop : last);
    if (stop != nullptr) {
      t.done_ = true;
      t.cols_ = first_line_columns(t.counter_, stop);
    }
  }
  // The line's end (its line-feed or a NUL byte) has been read.
  [[nodiscard]] bool done() const noexcept { return done_; }
  // Words so far; once done, the columns (-1 for a NUL byte).
  [[nodiscard]] std::int64_t cols() const noexcept { return done_ ? cols_ : counter_.columns(); }

 private:
  ColumnCounter counter_;
  bool done_ = false;
  std::int64_t cols_ = 0;
};

// Reads the first line of a stream from its start, counting its words as
// its bytes arrive and taking its values meanwhile (as the exact reader
// takes them, c going along), so that a long line is not held whole: its
// values are. The reading stops once the line is counted, at its end, or at
// a token that is no value (the rest of the line is then passed over up to
// its line-feed: the read of row 1 ends there or at that token). Only when
// the line has more values than words so far (commas between them) is the
// rest of the line held, for row 1 may need them all. Sets c's check of the
// writer's layout for the columns found.
inline void read_first_line(Window& w, Cursor& c, FirstLine& first) {
  w.open(0, UINT64_MAX);
  FirstLineTap tap;
  w.set_tap(&FirstLineTap::feed, &tap);
  c.cross_lines = false;
  double x = 0;
  std::uint64_t line2 = 0;
  while (!tap.done()) {
    const Next got = next_value(w, c, x, first.text);
    if (got == Next::value) {
      first.values.push_back(x);
      c.fresh = false;
      if (static_cast<std::int64_t>(first.values.size()) > tap.cols()) {
        while (!tap.done() && w.more()) {
        }
      }
      continue;
    }
    if (got == Next::line_end) {
      first.passed = true;
      line2 = w.offset(w.p);
    } else if (got == Next::bad) {
      first.bad = true;
      c.fresh = false;
      // The window holds no line end until the tap has seen it.
      while (!tap.done()) {
        w.p = w.end;
        if (!w.more()) break;
      }
      const void* nl = std::memchr(w.p, '\n', static_cast<std::size_t>(w.end - w.p));
      w.p = nl != nullptr ? static_cast<const char*>(nl) : w.end;
    }
    break;
  }
  w.set_tap(nullptr, nullptr);
  c.cross_lines = true;
  first.cols = tap.cols();
  if (first.cols > 0) {
    c.layout_bytes = layout_line_bytes(first.cols);
    if (first.passed) {
      if (line2 != static_cast<std::uint64_t>(c.layout_bytes)) c.layout_bytes = -1;
      c.line_start = line2;
    }
  }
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
