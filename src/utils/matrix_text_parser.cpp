#include "utils/matrix_text_parser.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>

#include "gridkit/utils/whitechar.hpp"

namespace gridkit::detail {
namespace {

constexpr bool is_digit(char ch) noexcept { return ch >= '0' && ch <= '9'; }
constexpr char lower(char ch) noexcept { return ch >= 'A' && ch <= 'Z' ? ch + ('a' - 'A') : ch; }

// A line ends at a line-feed, or at a carriage return that the line-feed (or
// the end of the text) follows, so that files with CR LF line ends read alike.
bool at_line_end(const char* p, const char* end) noexcept {
  return *p == '\n' || (*p == '\r' && (p + 1 == end || p[1] == '\n'));
}

bool ends_value(const char* p, const char* end) noexcept {
  return p == end || whitechar(*p) || *p == ',' || at_line_end(p, end);
}

bool equals_lower(const char* first, const char* last, std::string_view word) noexcept {
  if (static_cast<std::size_t>(last - first) != word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(first[i]) != word[i]) return false;
  }
  return true;
}

// Value of a decimal that std::from_chars found outside the double range:
// +-infinity when its leading digit stands at a positive power of ten, else a
// signed zero (only the extremes, near 1e308 and 1e-324, are out of range).
double out_of_range_value(const char* first, const char* last, bool negative) noexcept {
  constexpr std::int64_t cap = std::int64_t{1} << 40;  // far beyond any exponent that matters
  bool found = false;           // met the leading non-zero digit
  std::int64_t scale = 0;       // power of ten of that digit
  std::int64_t frac_pos = 0;
  bool in_fraction = false;
  const char* p = first;
  for (; p != last && (is_digit(*p) || *p == '.'); ++p) {
    if (*p == '.') {
      in_fraction = true;
    } else if (in_fraction) {
      if (frac_pos < cap) ++frac_pos;
      if (!found && *p != '0') {
        found = true;
        scale = -frac_pos;
      }
    } else if (found) {
      if (scale < cap) ++scale;
    } else if (*p != '0') {
      found = true;
    }
  }
  std::int64_t exponent = 0;
  if (p != last) {
    ++p;  // the exponent letter
    bool exp_negative = false;
    if (p != last && (*p == '+' || *p == '-')) exp_negative = *p++ == '-';
    for (; p != last; ++p) {
      if (exponent < cap) exponent = exponent * 10 + (*p - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  const double magnitude =
      found && scale + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -magnitude : magnitude;
}

// Decimal with an E or e exponent, no sign: [first, last) exactly.
bool parse_decimal(const char* first, const char* last, bool negative, double& x) noexcept {
  const auto res = std::from_chars(first, last, x, std::chars_format::general);
  if (res.ptr != last) return false;
  if (res.ec == std::errc::result_out_of_range) {
    x = out_of_range_value(first, last, negative);
    return true;
  }
  if (res.ec != std::errc()) return false;
  if (negative) x = -x;
  return true;
}

struct Cursor {
  const char* p;
  const char* end;
  std::int64_t line = 1;
};

void skip_line(Cursor& c) noexcept {
  const void* nl = std::memchr(c.p, '\n', static_cast<std::size_t>(c.end - c.p));
  if (nl == nullptr) {
    c.p = c.end;
  } else {
    c.p = static_cast<const char*>(nl) + 1;
    ++c.line;
  }
}

enum class Next { value, end, bad };

// Takes the next value of a read: passes over blanks, tabs, line ends and one
// comma after each value; `after_value` tells whether a value was taken on the
// current line since the last comma. On Next::bad, [bad_first, bad_last) is the
// offending word.
Next next_value(Cursor& c, bool& after_value, double& x, const char*& bad_first,
                const char*& bad_last) noexcept {
  for (;;) {
    while (c.p != c.end && whitechar(*c.p)) ++c.p;
    if (c.p == c.end) return Next::end;
    const char ch = *c.p;
    if (ch == '\n') {
      ++c.p;
      ++c.line;
      after_value = false;
      continue;
    }
    if (ch == '\r' && (c.p + 1 == c.end || c.p[1] == '\n')) {
      ++c.p;
      continue;
    }
    if (ch == ',') {
      if (!after_value) {
        bad_first = c.p;
        bad_last = c.p + 1;
        return Next::bad;
      }
      after_value = false;
      ++c.p;
      continue;
    }
    break;
  }

  // Fast path: a plain decimal as the writer produces them, parsed in place.
  const char* p = c.p;
  const char* digits = *p == '-' ? p + 1 : p;
  if (digits != c.end && (is_digit(*digits) || *digits == '.')) {
    const auto res = std::from_chars(p, c.end, x, std::chars_format::general);
    if (res.ec == std::errc() && ends_value(res.ptr, c.end)) {
      c.p = res.ptr;
      after_value = true;
      return Next::value;
    }
  }

  const char* last = p;
  while (!ends_value(last, c.end)) ++last;
  if (!parse_real(p, last, x)) {
    bad_first = p;
    bad_last = last;
    return Next::bad;
  }
  c.p = last;
  after_value = true;
  return Next::value;
}

}  // namespace

bool parse_real(const char* first, const char* last, double& x) noexcept {
  const char* p = first;
  bool negative = false;
  if (p != last && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (p == last) return false;

  if (!is_digit(*p) && *p != '.') {
    if (equals_lower(p, last, "inf") || equals_lower(p, last, "infinity")) {
      x = negative ? -std::numeric_limits<double>::infinity()
                   : std::numeric_limits<double>::infinity();
      return true;
    }
    if (equals_lower(p, last, "nan")) {
      x = std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);
      return true;
    }
    return false;
  }

  // The D exponent letter of older tools: rewrite it as E for from_chars.
  const char* d = p;
  while (d != last && *d != 'd' && *d != 'D') ++d;
  if (d == last) return parse_decimal(p, last, negative, x);

  const auto len = static_cast<std::size_t>(last - p);
  char small[64];
  std::string large;
  char* buf = small;
  if (len > sizeof small) {
    try {
      large.resize(len);
    } catch (...) {
      return false;
    }
    buf = large.data();
  }
  std::memcpy(buf, p, len);
  buf[d - p] = 'e';
  return parse_decimal(buf, buf + len, negative, x);
}

MatrixTextShape matrix_text_shape(std::string_view text) noexcept {
  MatrixTextShape shape;
  const char* const begin = text.data();
  const char* const end = begin + text.size();

  const void* nl = std::memchr(begin, '\n', text.size());
  const char* line_end = nl == nullptr ? end : static_cast<const char*>(nl);
  if (line_end != begin && line_end[-1] == '\r') --line_end;
  bool last_white = true;
  for (const char* p = begin; p != line_end; ++p) {
    const bool white = whitechar(*p);
    if (last_white && !white) ++shape.cols;
    last_white = white;
  }

  Cursor c{begin, end};
  for (;;) {
    bool after_value = false;
    double x;
    const char* bad_first;
    const char* bad_last;
    if (next_value(c, after_value, x, bad_first, bad_last) != Next::value) break;
    ++shape.rows;
    skip_line(c);
  }
  return shape;
}

std::optional<MatrixTextError> matrix_text_fill(std::string_view text, RealMatrix& d) {
  const std::int64_t rows = d.rows();
  const std::int64_t cols = d.cols();
  double* const out = d.data();
  Cursor c{text.data(), text.data() + text.size()};

  // Rows are parsed into a small row-major block and then stored column by
  // column, so that the column-major stores touch consecutive addresses
  // instead of one cache line and page per value. Wide rows go directly.
  constexpr std::int64_t block_bytes = 256 * 1024;
  constexpr std::int64_t max_block_rows = 16;
  std::int64_t block_rows = cols > 0 ? block_bytes / (cols * 8) : 1;
  if (block_rows > max_block_rows) block_rows = max_block_rows;
  if (block_rows > rows) block_rows = rows;
  std::unique_ptr<double[]> block;
  if (block_rows > 1) block.reset(new double[static_cast<std::size_t>(block_rows * cols)]);

  for (std::int64_t i0 = 0; i0 < rows; i0 += block_rows > 1 ? block_rows : 1) {
    const std::int64_t n = block_rows > 1 && rows - i0 > block_rows ? block_rows
                           : block_rows > 1                        ? rows - i0
                                                                   : 1;
    for (std::int64_t r = 0; r < n; ++r) {
      const std::int64_t i = i0 + r;
      // Row i goes to block row r (stride 1) or straight into d (stride rows).
      double* dst = block ? block.get() + r * cols : out + i;
      const std::int64_t stride = block ? 1 : rows;
      bool after_value = false;
      for (std::int64_t j = 0; j < cols; ++j) {
        double x;
        const char* bad_first = nullptr;
        const char* bad_last = nullptr;
        const Next got = next_value(c, after_value, x, bad_first, bad_last);
        if (got != Next::value) {
          MatrixTextError err;
          err.kind = got == Next::end ? MatrixTextError::Kind::end_of_text
                                      : MatrixTextError::Kind::bad_value;
          err.line = c.line;
          err.row = i + 1;
          err.column = j + 1;
          if (got == Next::bad) {
            const auto len = static_cast<std::size_t>(bad_last - bad_first);
            err.text.assign(bad_first, len < max_error_text ? len : max_error_text);
          }
          return err;
        }
        dst[j * stride] = x;
      }
      skip_line(c);
    }
    if (block) {
      for (std::int64_t j = 0; j < cols; ++j) {
        double* col = out + j * rows + i0;
        for (std::int64_t r = 0; r < n; ++r) col[r] = block[static_cast<std::size_t>(r * cols + j)];
      }
    }
  }
  return std::nullopt;
}

}  // namespace gridkit::detail
