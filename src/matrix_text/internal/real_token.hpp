// Internal to gridkit's matrix text reader: conversion of one free-format
// value token to a double. Not part of the public interface.
//
// A value token is: an optional sign (+ or -), then either digits with an
// optional point (at least one digit) and an optional exponent (E, e, D or d,
// an optional sign and at least one digit), or one of the words Infinity, Inf
// and NaN in any letter case. Any token of that form is converted correctly
// rounded (ties to even), whatever the length of its mantissa or exponent;
// magnitudes beyond the double range give a signed infinity or zero. NaN
// carries the token's sign. Conversion does not depend on the locale.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <system_error>

namespace gridkit::detail {

// Converts the whole of [first, last): true with x set when it is a value
// token, false (x untouched) otherwise. Allocates nothing.
bool parse_real(const char* first, const char* last, double& x) noexcept;

// Reads a plain decimal starting at p, the common case of a value token: an
// optional sign, digits with an optional point, an optional E or e exponent,
// within the double range. Returns the end of the number with x set, or
// nullptr when the text at p is not such a number (x untouched); the caller
// then decides where the token ends and converts it with parse_real. Bytes up
// to `end` may be examined; whether the number ends the token is left to the
// caller. Allocates nothing.
inline const char* parse_plain_decimal(const char* p, const char* end, double& x) noexcept {
  bool negative = false;
  if (p != end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  // from_chars would also take a second sign or a special word here.
  if (p == end || !((*p >= '0' && *p <= '9') || *p == '.')) return nullptr;
  double v = 0;
  const auto res = std::from_chars(p, end, v, std::chars_format::general);
  if (res.ec != std::errc()) return nullptr;  // beyond the range: left to the scanner
  x = negative ? -v : v;
  return res.ptr;
}

// The conversion of parse_real for a token that arrives in pieces, such as one
// longer than a read buffer: feed the pieces in order, then finish. Holds a
// fixed amount of state however long the token; allocates nothing.
class RealTokenScanner {
 public:
  // Takes the next piece [first, last) of the token.
  void feed(const char* first, const char* last) noexcept;

  // What parse_real gives for the concatenation of the pieces fed.
  [[nodiscard]] bool finish(double& x) const noexcept;

 private:
  // Significant digits kept: more than the 767 that can decide a rounding;
  // the digits after them only matter through whether one is non-zero.
  static constexpr int kept_digits = 800;
  // Longest special word (infinity).
  static constexpr int word_chars = 8;

  enum class Phase : std::uint8_t {
    start,     // nothing yet
    sign,      // a sign, nothing after it yet
    integer,   // digits before a point
    fraction,  // after the point
    exp_mark,  // the exponent letter
    exp_sign,  // the exponent's sign
    exponent,  // exponent digits
    word,      // letters of a special word
    bad,       // not a value token
  };

  Phase phase_ = Phase::start;
  bool negative_ = false;
  bool any_digit_ = false;  // a mantissa digit, zero or not
  bool exp_negative_ = false;
  bool sticky_ = false;  // a non-zero digit beyond the kept ones
  int kept_ = 0;         // significant digits in digits_
  int word_len_ = 0;
  // The mantissa is 0.digits_ * 10^point_; digits_ starts at the first
  // non-zero digit. Both counts saturate far beyond any double's range.
  std::int64_t point_ = 0;
  std::int64_t exponent_ = 0;
  char digits_[kept_digits];
  char word_[word_chars];
};

}  // namespace gridkit::detail
