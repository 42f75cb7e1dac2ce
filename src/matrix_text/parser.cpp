#include "matrix_text/internal/parser.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gridkit/utils/whitechar.hpp"

namespace gridkit::detail {
namespace {

constexpr bool is_digit(char ch) noexcept { return ch >= '0' && ch <= '9'; }
constexpr char lower(char ch) noexcept {
  return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + ('a' - 'A')) : ch;
}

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
  bool found = false;                                  // met the leading non-zero digit
  std::int64_t scale = 0;                              // power of ten of that digit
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

__extension__ typedef unsigned __int128 uint128;

struct Pow5 {
  std::uint64_t high;
  std::uint64_t low;
  int e;
};

// Row q - pow5_min_q: T = floor(5^q / 2^e) with 2^127 <= T < 2^128.
constexpr int pow5_min_q = -342;
constexpr int pow5_max_q = 308;
constexpr Pow5 pow5_table[] = {
#include "matrix_text/internal/pow5_table.inc"
};
static_assert(std::size(pow5_table) == pow5_max_q - pow5_min_q + 1);

// Powers of ten that doubles hold exactly.
constexpr double exact_pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

constexpr std::uint64_t pow10_u64[] = {1,      10,      100,      1000,     10000,
                                       100000, 1000000, 10000000, 100000000};

constexpr std::uint64_t bytes_of(unsigned char b) noexcept { return 0x0101010101010101u * b; }

// Value of eight digits 0..9, one per byte, the first (most significant) in
// the lowest byte: pairs, then the four pairs weighted in two multiplies.
std::uint64_t eight_digits(std::uint64_t a) noexcept {
  a = a * 10 + (a >> 8);
  constexpr std::uint64_t pick = 0x000000FF000000FFu;
  constexpr std::uint64_t w02 = 100 + (std::uint64_t{1000000} << 32);
  constexpr std::uint64_t w13 = 1 + (std::uint64_t{10000} << 32);
  return ((a & pick) * w02 + ((a >> 16) & pick) * w13) >> 32;
}

// Appends the decimal digits at p to w (modulo 2^64) and returns the end of
// those digits. Eight bytes at a time where the text is long enough.
[[gnu::always_inline]] inline const char* take_digits(const char* p, const char* end,
                                                      std::uint64_t& w) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      std::uint64_t v;
      std::memcpy(&v, p, 8);
      const std::uint64_t a = v ^ bytes_of('0');  // digits become 0..9
      // Bit 7 of a byte marks a byte that is no digit (a >= 10). A carry only
      // leaves a byte that is itself marked, so the lowest mark is exact.
      const std::uint64_t marks = ((a + bytes_of(0x76)) | a) & bytes_of(0x80);
      if (marks == 0) {
        w = w * 100000000 + eight_digits(a);
        p += 8;
        continue;
      }
      const int n = std::countr_zero(marks) >> 3;
      if (n != 0) {
        w = w * pow10_u64[n] + eight_digits(a << (64 - 8 * n));
        p += n;
      }
      return p;
    }
  }
  for (; p != end && is_digit(*p); ++p) w = w * 10 + static_cast<unsigned>(*p - '0');
  return p;
}

// decimal_to_double, inlined where the text is scanned.
inline bool to_double(std::uint64_t w, std::int64_t q, bool negative, double& x) noexcept {
  if (w == 0) {
    x = negative ? -0.0 : 0.0;
    return true;
  }
  if (w <= std::uint64_t{1} << 53 && q >= -22 && q <= 22) {
    // Both operands exact: one correctly rounded operation.
    const double v =
        q < 0 ? static_cast<double>(w) / exact_pow10[-q] : static_cast<double>(w) * exact_pow10[q];
    x = negative ? -v : v;
    return true;
  }
  if (q < pow5_min_q || q > pow5_max_q) return false;

  // w * 10^q = m * (T + d) * 2^(q + e - lz) with m = w * 2^lz in [2^63, 2^64)
  // and 0 <= d < 1, so the exact m * (T + d) lies in [m*T, m*T + 2^64). Of
  // m*T, only the upper 128 bits hi:lo are formed. The rounding is settled
  // when no carry from the unknown low 64 bits can reach the round bit and
  // the bits below that bit do not leave a halfway point open.
  const Pow5& t = pow5_table[q - pow5_min_q];
  const int lz = std::countl_zero(w);
  const std::uint64_t m = w << lz;
  const uint128 a = static_cast<uint128>(m) * t.high;
  const std::uint64_t b = static_cast<std::uint64_t>((static_cast<uint128>(m) * t.low) >> 64);
  const std::uint64_t lo = static_cast<std::uint64_t>(a) + b;
  const std::uint64_t hi = static_cast<std::uint64_t>(a >> 64) + (lo < b ? 1 : 0);
  const int top = static_cast<int>(hi >> 63);  // m*T has 192 bits, or 191
  const int round_pos = 9 + top;               // in hi; the 53 bits above it are kept
  const std::uint64_t below_mask = (std::uint64_t{1} << round_pos) - 1;
  const std::uint64_t below = hi & below_mask;
  const bool round_up = ((hi >> round_pos) & 1) != 0;
  if (below == below_mask && lo == ~std::uint64_t{0}) return false;  // a carry could come
  if (round_up && below == 0 && lo == 0) return false;  // halfway, or too close to tell
  // mant stands at bit 138 + top of m*T and is 1.f * 2^52: 1213 = 138 + 52 + 1023.
  std::int64_t biased = q + t.e - lz + top + 1213;
  if (biased <= 0) return false;  // subnormal: rounds at fewer bits
  std::uint64_t mant = (hi >> (round_pos + 1)) + (round_up ? 1 : 0);
  if (mant == std::uint64_t{1} << 53) {
    mant >>= 1;
    ++biased;
  }
  if (biased >= 2047) return false;  // beyond the double range
  const std::uint64_t bits = (negative ? std::uint64_t{1} << 63 : 0) |
                             static_cast<std::uint64_t>(biased) << 52 |
                             (mant & ((std::uint64_t{1} << 52) - 1));
  x = std::bit_cast<double>(bits);
  return true;
}

// Scans an unsigned plain decimal at p: digits with an optional point (at
// least one digit), then an optional exponent with E, e, D or d. Returns the
// end of the number with x set (negated when `negative`), or nullptr when the
// text there is no such number or needs the full conversion (more than 19
// significant digits, or a case decimal_to_double leaves open).
[[gnu::always_inline]] inline const char* scan_decimal(const char* p, const char* end,
                                                       bool negative, double& x) noexcept {
  const char* const start = p;
  std::uint64_t w = 0;
  p = take_digits(p, end, w);
  std::int64_t digits = p - start;
  std::int64_t q = 0;
  if (p != end && *p == '.') {
    const char* const fraction = ++p;
    p = take_digits(p, end, w);
    q = -(p - fraction);
    digits += p - fraction;
  }
  if (digits == 0) return nullptr;
  const char* const digits_end = p;
  if (p != end && (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D')) {
    ++p;
    bool exp_negative = false;
    if (p != end && (*p == '+' || *p == '-')) exp_negative = *p++ == '-';
    const char* const exp_start = p;
    std::int64_t e = 0;
    for (; p != end && is_digit(*p); ++p) {
      if (e < 100000) e = e * 10 + (*p - '0');  // far beyond any exponent that matters
    }
    if (p == exp_start) return nullptr;
    q += exp_negative ? -e : e;
  }
  if (digits > 19) {
    // Leading zeros are not significant; w then holds the others exactly.
    std::int64_t zeros = 0;
    for (const char* z = start; z != digits_end && (*z == '0' || *z == '.'); ++z) {
      zeros += *z == '0' ? 1 : 0;
    }
    if (digits - zeros > 19) return nullptr;
  }
  if (!to_double(w, q, negative, x)) return nullptr;
  return p;
}

// First byte at or after p that is no blank or tab, or end.
const char* skip_white(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i white = _mm_or_si128(_mm_cmpeq_epi8(v, blank), _mm_cmpeq_epi8(v, tab));
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(white)) & 0xFFFFu;
    if (other != 0) return p + std::countr_zero(other);
    p += 16;
  }
#endif
  while (p != end && whitechar(*p)) ++p;
  return p;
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
    c.p = skip_white(c.p, c.end);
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
  const bool negative = *p == '-';
  const char* digits = negative || *p == '+' ? p + 1 : p;
  if (const char* q = scan_decimal(digits, c.end, negative, x);
      q != nullptr && ends_value(q, c.end)) {
    c.p = q;
    after_value = true;
    return Next::value;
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

// Rows are parsed into a small row-major block and then stored column by
// column, so that the column-major stores touch consecutive addresses instead
// of one cache line and page per value: how many rows such a block holds.
std::int64_t block_rows_for(std::int64_t rows, std::int64_t cols) noexcept {
  constexpr std::int64_t block_bytes = std::int64_t{256} * 1024;
  constexpr std::int64_t max_block_rows = 16;
  return std::min({block_bytes / (cols * 8), max_block_rows, rows});
}

// Stores block rows [0, full) and the first `part` values of block row `full`
// into the rows x cols column-major `out`, from row i0 on.
void store_block(const double* block, std::int64_t cols, std::int64_t full, std::int64_t part,
                 double* out, std::int64_t rows, std::int64_t i0) noexcept {
  for (std::int64_t j = 0; j < cols; ++j) {
    double* col = out + j * rows + i0;
    const std::int64_t n = j < part ? full + 1 : full;
    for (std::int64_t r = 0; r < n; ++r) col[r] = block[r * cols + j];
  }
}

// Lines as the writer lays them out: a blank, then fields of field_chars
// characters, each followed by a blank or, after the last, the line end.
constexpr std::int64_t field_chars = 25;
constexpr std::int64_t field_pitch = field_chars + 1;

#if defined(__SSE2__)
// Values already read, keyed by their exact text: matrix files often repeat a
// few values many times, and a hit then costs a comparison instead of a
// conversion. Direct-mapped; a hit needs all the token's bytes equal, so it
// never gives a wrong value.
class ValueCache {
 public:
  // No cache (and no gain) when its few kilobytes cannot be had.
  bool ok() const noexcept { return entries_ != nullptr; }

  // The next value when it is a plain number of at most 32 bytes that only
  // blanks and tabs precede on its line: the value, with c past its text and
  // true; otherwise false with c unchanged (next_value then takes over).
  [[gnu::always_inline]] bool take(Cursor& c, double& x) noexcept {
    // Blanks, tabs and stops of the 32 bytes at c.p give both where the
    // token starts and where it ends, from one pair of loads.
    const char* const p = c.p;
    if (c.end - p < 64) return false;  // room for every load below
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const unsigned white = white_mask(v0) | white_mask(v1) << 16;
    const unsigned stops = stop_mask(v0) | stop_mask(v1) << 16;
    const int start = std::countr_zero(~white);
    if (start == 32 || ((stops >> start) & 1) != 0) return false;  // a line end, a comma, ...
    const unsigned ends = stops & (~0u << start);
    if (ends == 0) return false;  // the token runs past these 32 bytes
    const int len = std::countr_zero(ends) - start;
    const char* const s = p + start;
    const char after = s[len];
    if (after != ' ' && after != '\n' && after != '\t' && after != ',' &&
        (after != '\r' || s[len + 1] != '\n')) {
      return false;  // not the end of a value (a lone CR ends none before the text's end)
    }

    // The token's bytes, zero beyond its end; no token byte is zero, so this
    // key tells apart tokens of different lengths too.
    const __m128i k0 =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), keep_mask(len));
    const __m128i k1 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)),
                                     keep_mask(len - 16));
    // Hashed on bytes 9..16, in the middle of a field's digits.
    const auto mid = static_cast<std::uint64_t>(_mm_cvtsi128_si64(k1));
    Entry& e = entries_[(mid * 0x9E3779B97F4A7C15u) >> (64 - index_bits)];
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi8(k0, e.k0), _mm_cmpeq_epi8(k1, e.k1));
    if (_mm_movemask_epi8(same) == 0xFFFF) {
      x = e.x;
      c.p = s + len;
      return true;
    }

    const bool negative = *s == '-';
    const char* digits = negative || *s == '+' ? s + 1 : s;
    double v;
    if (scan_decimal(digits, c.end, negative, v) != s + len) return false;
    e.k0 = k0;
    e.k1 = k1;
    e.x = v;
    x = v;
    c.p = s + len;
    return true;
  }

 private:
  struct Entry {
    __m128i k0, k1;  // all zero: matches no token (tokens are never empty)
    double x;
  };
  static constexpr int index_bits = 10;  // 1024 entries, 48 KB

  static unsigned white_mask(__m128i v) noexcept {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')))));
  }

  // Bytes that may end a token: below '+' (blanks, tabs, line ends, and any
  // byte from 128 up, compared as signed) or a comma. Others count as token
  // bytes; a stop that ends no value sends the token to next_value.
  static unsigned stop_mask(__m128i v) noexcept {
    const __m128i stop =
        _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8('+')), _mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
    return static_cast<unsigned>(_mm_movemask_epi8(stop));
  }

  // All ones in the first n bytes (n clamped to [0, 16]), zero after.
  static __m128i keep_mask(int n) noexcept {
    static constexpr unsigned char ones_then_zeros[32] = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
    n = n < 0 ? 0 : n > 16 ? 16 : n;
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(ones_then_zeros + 16 - n));
  }

  std::unique_ptr<Entry[]> entries_{new (std::nothrow) Entry[std::size_t{1} << index_bits]()};
};

// Values of whole fields already read, keyed by all field_chars bytes: a hit
// is two loads and two compares at an offset known in advance, so the fields
// of a line do not wait on one another. Direct-mapped; a hit needs every byte
// equal, and only fields that hold one value between blanks are kept.
class LayoutFieldCache {
 public:
  LayoutFieldCache() noexcept {
    if (!entries_) return;
    // Bytes 9..15 of a field are in both keys; these two never agree there,
    // so an empty entry matches no field.
    for (std::size_t i = 0; i < entries; ++i) {
      entries_[i].k0 = _mm_setzero_si128();
      entries_[i].k1 = _mm_set1_epi8(-1);
    }
  }

  bool ok() const noexcept { return entries_ != nullptr; }

  // One cache line each.
  struct alignas(64) Entry {
    __m128i k0, k1;  // the field's bytes [0, 16) and [field_chars - 16, field_chars)
    double x;
  };

  // The entry for the field at s (field_chars bytes readable there), and
  // whether it holds that field.
  struct Slot {
    __m128i k0, k1;
    Entry* e;
    bool hit;
  };
  [[gnu::always_inline]] Slot find(const char* s) noexcept {
    const __m128i k0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i k1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + field_chars - 16));
    // Hashed on bytes 9..16, in the middle of a field's digits.
    const auto mid = static_cast<std::uint64_t>(_mm_cvtsi128_si64(k1));
    Entry& e = entries_[(mid * 0x9E3779B97F4A7C15u) >> (64 - index_bits)];
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi8(k0, e.k0), _mm_cmpeq_epi8(k1, e.k1));
    return {k0, k1, &e, _mm_movemask_epi8(same) == 0xFFFF};
  }

  // Keeps x as the value of the field that `slot` was found for.
  static void store(const Slot& slot, double x) noexcept {
    slot.e->k0 = slot.k0;
    slot.e->k1 = slot.k1;
    slot.e->x = x;
  }

 private:
  static constexpr int index_bits = 10;  // 1024 entries, 64 KB
  static constexpr std::size_t entries = std::size_t{1} << index_bits;

  std::unique_ptr<Entry[]> entries_{new (std::nothrow) Entry[entries]};
};

// Takes values of the row that starts at c.p (a line start, after_value
// false) while the line keeps the writer's layout: field j in [1 + 26j,
// 26 + 26j), a blank before it, a blank or line-feed after it, and in it one
// value between blanks and tabs. Stores them at dst[j * stride] and returns
// how many it took (at most cols), with c just past the last one's field, as
// next_value would have left it; whatever is unusual is left to next_value.
std::int64_t take_fields(Cursor& c, LayoutFieldCache& cache, double* dst, std::int64_t stride,
                         std::int64_t cols, bool& after_value) noexcept {
  const char* const line = c.p;
  if (line == c.end || *line != ' ') return 0;
  // Fields [0, j) are taken; the cursor is written back once, at the end.
  std::int64_t j = 0;
  const std::int64_t room = (c.end - line - 1) / field_pitch;  // fields with a byte after them
  const std::int64_t n = cols < room ? cols : room;
  for (; j < n; ++j) {
    const char* const s = line + 1 + field_pitch * j;
    const char after = s[field_chars];
    if (after != ' ' && after != '\n') break;
    const LayoutFieldCache::Slot slot = cache.find(s);
    double x;
    if (slot.hit) {
      x = slot.e->x;
    } else {
      // A field is kept when next_value, from the blank before it, would
      // take exactly one value there with only blanks and tabs after it up
      // to the field's end. Its first other byte must not be a comma or a
      // line end, whose reading would depend on what came before.
      const char* const field_end = s + field_chars;
      const char* const t = skip_white(s, field_end);
      if (t == field_end || *t == ',' || *t == '\n' || *t == '\r') break;
      const bool negative = *t == '-';
      const char* q = scan_decimal(negative || *t == '+' ? t + 1 : t, c.end, negative, x);
      if (q == nullptr || !ends_value(q, c.end)) {
        // Not a plain decimal that next_value's own fast path takes: ask it.
        Cursor v{s - 1, c.end, c.line};
        bool v_after = j > 0;
        const char* bad_first;
        const char* bad_last;
        if (next_value(v, v_after, x, bad_first, bad_last) != Next::value) break;
        q = v.p;
      }
      if (q > field_end || skip_white(q, field_end) != field_end) break;
      LayoutFieldCache::store(slot, x);
    }
    dst[j * stride] = x;
    if (after == '\n') {
      ++j;  // the row continues on the next line
      break;
    }
  }
  if (j > 0) {
    c.p = line + field_pitch * j;
    after_value = true;
  }
  return j;
}
#endif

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

  double fast = 0;
  if (scan_decimal(p, last, negative, fast) == last) {
    x = fast;
    return true;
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

bool decimal_to_double(std::uint64_t w, std::int64_t q, bool negative, double& x) noexcept {
  return to_double(w, q, negative, x);
}

MatrixTextShape matrix_text_shape(std::string_view text) noexcept {
  MatrixTextShape shape;
  if (text.empty()) return shape;  // its data() may be null, which memchr must not see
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

std::optional<MatrixTextShape> matrix_text_layout_shape(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  const void* nl = std::memchr(text.data(), '\n', text.size());
  if (nl == nullptr) return std::nullopt;
  const auto line_chars = static_cast<const char*>(nl) - text.data() + 1;
  const auto size = static_cast<std::int64_t>(text.size());
  if ((line_chars - 1) % field_pitch != 0 || line_chars == 1 || size % line_chars != 0) {
    return std::nullopt;
  }
  return MatrixTextShape{size / line_chars, (line_chars - 1) / field_pitch};
}

bool matrix_text_fill_layout(std::string_view text, RealMatrix& d) {
#if defined(__SSE2__)
  const std::int64_t rows = d.rows();
  const std::int64_t cols = d.cols();
  const std::int64_t line_chars = 1 + field_pitch * cols;
  std::int64_t size = 0;
  if (rows == 0 || cols == 0 || __builtin_mul_overflow(rows, line_chars, &size) ||
      static_cast<std::int64_t>(text.size()) != size) {
    return false;
  }
  LayoutFieldCache fields;
  if (!fields.ok()) return false;
  // As in matrix_text_fill: a few rows at a time, stored column by column.
  std::int64_t block_rows = block_rows_for(rows, cols);
  if (block_rows < 1) block_rows = 1;
  std::unique_ptr<double[]> block(
      new (std::nothrow) double[static_cast<std::size_t>(block_rows * cols)]);
  if (!block) return false;
  double* const out = d.data();
  Cursor c{text.data(), text.data() + text.size()};
  for (std::int64_t i0 = 0; i0 < rows; i0 += block_rows) {
    const std::int64_t n = rows - i0 < block_rows ? rows - i0 : block_rows;
    for (std::int64_t r = 0; r < n; ++r) {
      // Every field of the line taken at its fixed offset, and the line-feed
      // right after the last: then the row count's one-value read takes the
      // first field as a value, and the fill takes exactly these values.
      bool after_value = false;
      if (take_fields(c, fields, block.get() + r * cols, 1, cols, after_value) != cols ||
          *c.p != '\n') {
        return false;
      }
      ++c.p;
    }
    store_block(block.get(), cols, n, 0, out, rows, i0);
  }
  return true;  // rows lines of line_chars bytes each: the whole text
#else
  static_cast<void>(text);
  static_cast<void>(d);
  return false;
#endif
}

std::optional<MatrixTextError> matrix_text_fill(std::string_view text, RealMatrix& d) {
  const std::int64_t rows = d.rows();
  const std::int64_t cols = d.cols();
  double* const out = d.data();
  if (rows == 0 || cols == 0) return std::nullopt;  // nothing to read, and no storage
  Cursor c{text.data(), text.data() + text.size()};

  // A few rows at a time through a block; wide rows go directly.
  const std::int64_t block_rows = block_rows_for(rows, cols);
  std::unique_ptr<double[]> block;
  if (block_rows > 1) {
    block.reset(new (std::nothrow) double[static_cast<std::size_t>(block_rows * cols)]);
  }
#if defined(__SSE2__)
  ValueCache cache;
  LayoutFieldCache fields;
#endif

  // Stores block rows [0, full) and the first `part` values of block row full.
  auto flush = [&](std::int64_t i0, std::int64_t full, std::int64_t part) {
    if (block) store_block(block.get(), cols, full, part, out, rows, i0);
  };

  const std::int64_t step = block ? block_rows : 1;
  for (std::int64_t i0 = 0; i0 < rows; i0 += step) {
    const std::int64_t n = rows - i0 < step ? rows - i0 : step;
    for (std::int64_t r = 0; r < n; ++r) {
      const std::int64_t i = i0 + r;
      // Row i goes to block row r (stride 1) or straight into d (stride rows).
      double* dst = block ? block.get() + r * cols : out + i;
      const std::int64_t stride = block ? 1 : rows;
      bool after_value = false;
      std::int64_t j = 0;
#if defined(__SSE2__)
      if (fields.ok()) j = take_fields(c, fields, dst, stride, cols, after_value);
#endif
      for (; j < cols; ++j) {
        double x;
#if defined(__SSE2__)
        if (cache.ok() && cache.take(c, x)) {
          after_value = true;
          dst[j * stride] = x;
          continue;
        }
#endif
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
          flush(i0, r, j);
          return err;
        }
        dst[j * stride] = x;
      }
      skip_line(c);
    }
    flush(i0, n, 0);
  }
  return std::nullopt;
}

}  // namespace gridkit::detail
