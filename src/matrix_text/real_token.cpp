/*
 * Turns the text of one token into a double. parse_real first tries parse_plain_decimal and keeps
 * its result only if that consumed the whole token; any other token goes through RealTokenScanner.
 * There, feed runs a state machine over the characters, collecting sign, significant digits,
 * decimal point position and exponent, or a short word. finish then judges the state reached and
 * converts it without changing the scanner.
 */
#include "matrix_text/internal/real_token.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>

namespace gridkit::detail {
namespace {

constexpr bool is_digit(char ch) noexcept { return ch >= '0' && ch <= '9'; }

constexpr char lower(char ch) noexcept {
  return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + ('a' - 'A')) : ch;
}

// Far beyond any power of ten that matters, and small enough that sums of
// such counts stay exact in 64 bits.
constexpr std::int64_t saturation = 1'000'000'000'000'000;

// 0.1 * 10^e exceeds the largest double from e = 310 on; 10^e is below half
// the least subnormal from e = -324 down.
constexpr std::int64_t above_range = 310;
constexpr std::int64_t below_range = -324;

// Negation also signs a zero, so "-0" gives -0.0.
double signed_value(double magnitude, bool negative) noexcept {
  return negative ? -magnitude : magnitude;
}

}  // namespace

// All progress lives in the members, so a token may arrive in several consecutive pieces. Once the
// phase is bad, the remaining characters are ignored.
void RealTokenScanner::feed(const char* first, const char* last) noexcept {
  for (const char* p = first; p != last && phase_ != Phase::bad; ++p) {
    const char ch = *p;
    switch (phase_) {
      case Phase::start:
        if (ch == '+' || ch == '-') {
          negative_ = ch == '-';
          phase_ = Phase::sign;
          continue;
        }
        [[fallthrough]];
      case Phase::sign:
        if (is_digit(ch) || ch == '.') {
          phase_ = Phase::integer;
          --p;  // read again as a mantissa character
        } else {
          phase_ = Phase::word;
          --p;
        }
        continue;
      case Phase::integer:
      case Phase::fraction:
        if (is_digit(ch)) {
          any_digit_ = true;
          // With "0.05" the zero after the point makes point_ -1 and the 5 is kept, giving 0.5 *
          // 10^-1.
          const bool leading_zero = ch == '0' && kept_ == 0 && !sticky_;
          if (leading_zero) {
            // A zero before the first significant digit only moves the point.
            if (phase_ == Phase::fraction && point_ > -saturation) --point_;
            continue;
          }
          // Digits beyond kept_digits are not stored, but in the integer part they still move the
          // point; sticky_ remembers whether one of them was non-zero.
          if (kept_ < kept_digits) {
            digits_[kept_++] = ch;
          } else if (ch != '0') {
            sticky_ = true;
          }
          if (phase_ == Phase::integer && point_ < saturation) ++point_;
        } else if (ch == '.' && phase_ == Phase::integer) {
          phase_ = Phase::fraction;
        } else if ((ch == 'e' || ch == 'E' || ch == 'd' || ch == 'D') && any_digit_) {
          phase_ = Phase::exp_mark;
        } else {
          phase_ = Phase::bad;
        }
        continue;
      case Phase::exp_mark:
        if (ch == '+' || ch == '-') {
          exp_negative_ = ch == '-';
          phase_ = Phase::exp_sign;
          continue;
        }
        [[fallthrough]];
      case Phase::exp_sign:
      case Phase::exponent:
        if (!is_digit(ch)) {
          phase_ = Phase::bad;
        } else {
          phase_ = Phase::exponent;
          // The check comes before the multiplication, so the exponent stays below 10^16 however
          // many digits follow.
          if (exponent_ < saturation) exponent_ = exponent_ * 10 + (ch - '0');
        }
        continue;
      case Phase::word:
        if (word_len_ == word_chars) {
          phase_ = Phase::bad;
        } else {
          word_[word_len_++] = lower(ch);
        }
        continue;
      case Phase::bad:
        break;
    }
  }
}

// On false, x is left untouched. Tokens that stop early, such as "1e+" or a lone sign, end in the
// default case.
bool RealTokenScanner::finish(double& x) const noexcept {
  switch (phase_) {
    case Phase::word: {
      const std::string_view word(word_, static_cast<std::size_t>(word_len_));
      if (word == "inf" || word == "infinity") {
        x = signed_value(std::numeric_limits<double>::infinity(), negative_);
        return true;
      }
      if (word == "nan") {
        x = std::copysign(std::numeric_limits<double>::quiet_NaN(), negative_ ? -1.0 : 1.0);
        return true;
      }
      return false;
    }
    case Phase::integer:
    case Phase::fraction:
      if (!any_digit_) return false;
      break;
    case Phase::exponent:
      break;
    default:
      return false;
  }
  // Only zeros were read, so the exponent is irrelevant: "0e999" is zero.
  if (kept_ == 0) {
    x = signed_value(0.0, negative_);
    return true;
  }
  // The value is 0.d1d2... * 10^e.
  const std::int64_t e = point_ + (exp_negative_ ? -exponent_ : exponent_);
  // Out-of-range magnitudes are accepted as infinity or zero. These two exits also keep e within
  // -323 to 309, so its text fits the buffer.
  if (e >= above_range) {
    x = signed_value(std::numeric_limits<double>::infinity(), negative_);
    return true;
  }
  if (e <= below_range) {
    x = signed_value(0.0, negative_);
    return true;
  }
  // "0." digits, a 1 standing for the dropped non-zero digits, "e", exponent.
  char text[2 + kept_digits + 1 + 1 + 8];
  char* out = text;
  *out++ = '0';
  *out++ = '.';
  std::memcpy(out, digits_, static_cast<std::size_t>(kept_));
  out += kept_;
  // The extra 1 keeps a value just above a rounding tie from being rounded as the tie itself.
  if (sticky_) *out++ = '1';
  *out++ = 'e';
  out = std::to_chars(out, text + sizeof text, e).ptr;
  double v = 0;
  const auto res = std::from_chars(text, out, v, std::chars_format::general);
  // from_chars leaves v unchanged when out of range, so the sign of e tells overflow from
  // underflow.
  if (res.ec == std::errc::result_out_of_range) {
    v = e > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  x = signed_value(v, negative_);
  return true;
}

bool parse_real(const char* first, const char* last, double& x) noexcept {
  if (first == last) return false;
  double v = 0;
  if (parse_plain_decimal(first, last, v) == last) {
    x = v;
    return true;
  }
  RealTokenScanner scanner;
  scanner.feed(first, last);
  return scanner.finish(x);
}

}  // namespace gridkit::detail
