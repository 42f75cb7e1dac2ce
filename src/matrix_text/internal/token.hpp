// Internal to gridkit's matrix text readers: the tokenizer core that both
// rule sets read their values with. A value is found by the fast path of a
// plain decimal, else by its separators and then converted whole
// (parse_real) or, when it arrives in pieces, by RealTokenScanner; the text of
// a bad one is kept as TokenText for the diagnostic. Not part of the public
// interface.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gridkit/utils/whitechar.hpp"
#include "matrix_text/internal/matrix_text_reader.hpp"
#include "matrix_text/internal/real_token.hpp"

namespace gridkit::detail {

// First byte in [p, end) that is no blank or tab, or end: 16 bytes at a time
// (SSE2, part of every x86-64 CPU), since fields carry runs of blanks.
inline const char* skip_white(const char* p, const char* end) noexcept {
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i white = _mm_or_si128(_mm_cmpeq_epi8(v, blank), _mm_cmpeq_epi8(v, tab));
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(white)) & 0xFFFFu;
    if (other != 0) return p + std::countr_zero(other);
    p += 16;
  }
  while (p != end && whitechar(*p)) ++p;
  return p;
}

// First blank or tab in [p, end), or end.
inline const char* find_white(const char* p, const char* end) noexcept {
  while (p != end && !whitechar(*p)) ++p;
  return p;
}

// Converts the token [s, t) (trimmed, not empty) into x: the plain decimal
// fast path, else the whole conversion.
inline bool convert_token(const char* s, const char* t, double& x) noexcept {
  const char* q = parse_plain_decimal(s, t, x);
  return q == t || parse_real(s, t, x);
}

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

// The text of a bad value into its error.
inline void set_text(ReadError& err, const TokenText& text) {
  err.text.assign(text.bytes, text.size);
  err.text_length = text.length;
}

// The same for a bad value at hand whole.
inline void set_text(ReadError& err, const char* first, const char* last) {
  TokenText text;
  text.append(first, last);
  set_text(err, text);
}

}  // namespace gridkit::detail
