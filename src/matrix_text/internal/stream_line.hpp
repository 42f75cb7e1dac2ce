// Internal to gridkit's matrix text reader: one line of a stream read field
// by field through a Window, for the table rules, so that a line longer than
// the read buffer is never held whole. Not part of the public interface.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "gridkit/utils/whitechar.hpp"
#include "matrix_text/internal/real_token.hpp"
#include "matrix_text/internal/row_fields.hpp"
#include "matrix_text/internal/token.hpp"
#include "matrix_text/internal/window.hpp"

namespace gridkit::detail {

// A field that does not fit in the window, taken in pieces: its conversion,
// and its text as the diagnostic shows it.
class PieceField {
 public:
  void reset() noexcept {
    scan_ = RealTokenScanner();
    text_.clear();
    held_white_ = 0;
    white_ = 0;
  }
  void feed(const char* first, const char* last) noexcept {
    scan_.feed(first, last);
    text_.append(first, last);
  }
  // Takes [first, last), holding back the blanks and tabs at its end until a
  // byte that is no blank or tab follows them (trailing ones are no part of a
  // field between delimiters).
  void feed_trimmed(const char* first, const char* last) noexcept {
    const char* t = last;
    while (t != first && whitechar(t[-1])) --t;
    if (t != first) {
      if (white_ != 0) {
        static constexpr char blank = ' ';
        scan_.feed(&blank, &blank + 1);  // blanks inside a value: no value
        text_.append(held_blanks_, held_blanks_ + held_white_);
        text_.length += white_ - held_white_;
        held_white_ = 0;
        white_ = 0;
      }
      feed(first, t);
    }
    // The blanks the text may still show: as many as fit beside it.
    const std::size_t room = max_error_text - std::min(max_error_text, text_.size + held_white_);
    const std::size_t keep = std::min(room, static_cast<std::size_t>(last - t));
    std::memcpy(held_blanks_ + held_white_, t, keep);
    held_white_ += keep;
    white_ += static_cast<std::uint64_t>(last - t);
  }
  [[nodiscard]] bool finish(double& x) const noexcept { return scan_.finish(x); }
  [[nodiscard]] const TokenText& text() const noexcept { return text_; }

 private:
  RealTokenScanner scan_;
  TokenText text_;
  char held_blanks_[max_error_text] = {};  // the blanks held back, as far as the text may show them
  std::size_t held_white_ = 0;
  std::uint64_t white_ = 0;  // blanks held back
};

// Reads the lines of a stream through w, a line at a time and each line in
// pieces: [w.p, lim) is the part of the current line's content at hand.
class StreamLines {
 public:
  StreamLines(Window& w, char delimiter, std::string_view comments) noexcept
      : w_(w),
        delimiter_(delimiter),
        comments_(comments),
        keep_(std::max<std::size_t>(comments.empty() ? 0 : comments.size() - 1, 1)) {}

  // The content of the line at hand from w.p: up to lim, the end of the
  // content when `final`. Short of the line's end, the last bytes at hand
  // stay unread, for a comment marker or a carriage return may go on past
  // them.
  struct View {
    const char* lim;
    bool final;
  };
  View view() noexcept {
    if (!valid_) {
      v_ = look();
      valid_ = true;
    }
    return v_;
  }

  // Bytes at the start of a line: false at the end of the input.
  bool at_line() { return w_.p != w_.end || more(); }

  // Moves past the line-feed that ends the line at hand (true), or to the end
  // (false).
  bool next_line() {
    for (;;) {
      const auto* nl = static_cast<const char*>(
          std::memchr(w_.p, '\n', static_cast<std::size_t>(w_.end - w_.p)));
      if (nl != nullptr) {
        w_.p = nl + 1;
        valid_ = false;
        return true;
      }
      w_.p = w_.end;
      if (!more()) return false;
    }
  }

  // Moves past the blanks and tabs at w.p (stopping at a delimiter, when
  // stop_at_delimiter) in the line's content: false when the content ends
  // there. Counts the delimiters passed over in *passed.
  bool skip_blanks(bool stop_at_delimiter, std::int64_t* passed = nullptr) {
    for (;;) {
      const View v = view();
      const char* q = skip_white(w_.p, v.lim);
      if (stop_at_delimiter && delimiter_ != '\0') {
        const auto* d = static_cast<const char*>(
            std::memchr(w_.p, delimiter_, static_cast<std::size_t>(q - w_.p)));
        if (d != nullptr) q = d;
      }
      if (passed != nullptr && delimiter_ != '\0') *passed += std::count(w_.p, q, delimiter_);
      w_.p = q;
      if (q != v.lim) return true;
      if (v.final) return false;
      more();
    }
  }

  // The field at w.p (past its leading blanks; between delimiters, its
  // trailing blanks are no part of it). When it is at hand whole, calls
  // take(s, t) with it; otherwise it is taken in pieces into `piece` (fed to
  // its conversion only when `wanted`) and true is returned. Leaves w.p at
  // its end: at its delimiter or blank (`delimited`), or at the content's end.
  template <class Take>
  bool field(bool wanted, PieceField& piece, bool& delimited, Take&& take) {
    bool pieces = false;
    for (;;) {
      const View v = view();
      const char* fe = delimiter_ != '\0'
                           ? static_cast<const char*>(std::memchr(
                                 w_.p, delimiter_, static_cast<std::size_t>(v.lim - w_.p)))
                           : find_white(w_.p, v.lim);
      delimited = fe != nullptr && fe != v.lim;
      if (delimited || v.final) {
        if (fe == nullptr) fe = v.lim;
        const char* t = fe;
        if (delimiter_ != '\0') {
          while (t != w_.p && whitechar(t[-1])) --t;
        }
        if (pieces && wanted) {
          if (delimiter_ != '\0') {
            piece.feed_trimmed(w_.p, t);
          } else {
            piece.feed(w_.p, t);
          }
        }
        if (!pieces) take(w_.p, t);
        w_.p = fe;
        return pieces;
      }
      if (!pieces && static_cast<std::size_t>(w_.end - w_.p) < w_.capacity()) {
        more();  // false at the end: the next view is final
        continue;
      }
      if (!pieces) {
        pieces = true;
        piece.reset();
      }
      if (wanted) {
        if (delimiter_ != '\0') {
          piece.feed_trimmed(w_.p, v.lim);
        } else {
          piece.feed(w_.p, v.lim);
        }
      }
      w_.p = v.lim;
      more();
    }
  }

  // Fields of the content from w.p on (w.p at a field's start), read to the
  // content's end.
  std::int64_t count_rest() {
    std::int64_t n = delimiter_ != '\0' ? 1 : 0;
    bool in_field = false;
    for (;;) {
      const View v = view();
      if (delimiter_ != '\0') {
        n += std::count(w_.p, v.lim, delimiter_);
      } else {
        for (const char* p = w_.p; p != v.lim; ++p) {
          const bool blank = whitechar(*p);
          if (!blank && !in_field) ++n;
          in_field = !blank;
        }
      }
      w_.p = v.lim;
      if (v.final) return n;
      more();
    }
  }

  // Moves past a delimiter at w.p.
  void pass_delimiter() noexcept { ++w_.p; }

 private:
  View look() const noexcept {
    const auto n = static_cast<std::size_t>(w_.end - w_.p);
    const auto* nl = static_cast<const char*>(std::memchr(w_.p, '\n', n));
    const bool known = nl != nullptr || w_.eof();
    const char* e = nl != nullptr ? nl : w_.end;
    if (known && e != w_.p && e[-1] == '\r') --e;
    if (!comments_.empty()) {
      const std::size_t at =
          std::string_view(w_.p, static_cast<std::size_t>(e - w_.p)).find(comments_);
      if (at != std::string_view::npos) return {w_.p + at, true};
    }
    if (known) return {e, true};
    return {e - std::min(keep_, n), false};
  }

  // Reads more of the line (the buffer moves: the view is looked at again).
  bool more() {
    valid_ = false;
    return w_.more();
  }

  Window& w_;
  char delimiter_;
  std::string_view comments_;
  std::size_t keep_;
  View v_{};
  bool valid_ = false;
};

// The fields of the row at hand of a stream, walked as LineFields walks a row
// at hand whole: `lines` at the row's first field (past its leading blanks),
// a field too long for the window taken in pieces into `piece`.
class StreamFields {
 public:
  StreamFields(StreamLines& lines, PieceField& piece, char delimiter) noexcept
      : lines_(lines), piece_(piece), delimiter_(delimiter) {}

  FieldValue take(bool wanted, double& x, ReadError& err) {
    FieldValue got = FieldValue::skipped;
    const bool pieces = lines_.field(wanted, piece_, delimited_, [&](const char* s, const char* t) {
      if (delimiter_ != '\0' && s == t) {
        got = FieldValue::empty;
      } else if (wanted) {
        got = convert_token(s, t, x) ? FieldValue::value : FieldValue::bad;
        if (got == FieldValue::bad) set_text(err, s, t);
      }
    });
    if (pieces && wanted) {
      got = piece_.finish(x) ? FieldValue::value : FieldValue::bad;
      if (got == FieldValue::bad) set_text(err, piece_.text());
    }
    return got;
  }

  bool next() {
    if (delimiter_ == '\0') return lines_.skip_blanks(false);
    if (!delimited_) return false;
    lines_.pass_delimiter();
    lines_.skip_blanks(true);
    return true;
  }

  std::int64_t count_rest() { return lines_.count_rest(); }

 private:
  StreamLines& lines_;
  PieceField& piece_;
  char delimiter_;
  bool delimited_ = false;
};

}  // namespace gridkit::detail
