#include "gridkit/matrix_text/format_field.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace gridkit {
namespace {

// Positions in the field. std::to_chars writes its scientific text
// "d.dddddddddddddddde±XX[X]" with the first digit at `lead` (a minus sign, if
// any, just before it); every layout is then made in place from there.
constexpr int lead = 2;                            // first digit
constexpr int exp_mark = lead + field_digits + 1;  // the 'e', after the point and 16 digits
constexpr int fixed_end = 20;                      // fixed-point texts end here, 5 blanks follow

void place_word(const char* word, int len, char* out) noexcept {
  std::memset(out, ' ', field_width);
  std::memcpy(out + field_width - len, word, static_cast<std::size_t>(len));
}

}  // namespace

void format_field(double x, char* out) noexcept {
  if (!std::isfinite(x)) {
    if (std::isnan(x)) return place_word("NaN", 3, out);
    return x > 0 ? place_word("Infinity", 8, out) : place_word("-Infinity", 9, out);
  }
  // Correctly rounded 17 significant digits; zero gives 0.0000000000000000e+00.
  // The longest text (a minus sign and a three-digit exponent) ends exactly
  // at the field's end.
  const bool negative = std::signbit(x);
  const auto res = std::to_chars(out + lead - (negative ? 1 : 0), out + field_width, x,
                                 std::chars_format::scientific, field_digits - 1);
  out[0] = ' ';
  if (!negative) out[1] = ' ';

  const char* e = out + exp_mark;
  int exp10 = (e[2] - '0') * 10 + (e[3] - '0');
  const bool three = res.ptr - e == 5;
  if (three) exp10 = exp10 * 10 + (e[4] - '0');
  if (e[1] == '-') exp10 = -exp10;

  if (exp10 < -1 || exp10 >= field_digits) {
    // Scientific: only the exponent changes, to "E" and three digits.
    out[exp_mark] = 'E';
    if (!three) {
      out[exp_mark + 4] = out[exp_mark + 3];
      out[exp_mark + 3] = out[exp_mark + 2];
      out[exp_mark + 2] = '0';
    }
    return;
  }
  if (exp10 == -1) {
    // "0." and the 17 digits, ending at fixed_end like every fixed text.
    out[lead + 1] = out[lead];
    out[lead] = '.';
    out[lead - 1] = '0';
    out[0] = negative ? '-' : ' ';
  } else {
    // The point moves right past exp10 more digits.
    std::memmove(out + lead + 1, out + lead + 2, static_cast<std::size_t>(exp10));
    out[lead + 1 + exp10] = '.';
  }
  std::memset(out + fixed_end, ' ', field_width - fixed_end);
}

}  // namespace gridkit
