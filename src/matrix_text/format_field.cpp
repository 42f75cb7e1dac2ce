#include <charconv>
#include <cmath>
#include <cstring>

#include "gridkit/matrix_text/savetxt.hpp"

namespace gridkit {
namespace {

constexpr int fixed_width = 20;  // fixed-point and zero fields: 20 characters, then 5 blanks

// Copies text right-aligned into a field of `width` characters, then blanks up
// to field_width.
void place(const char* text, int len, int width, char* out) noexcept {
  std::memset(out, ' ', field_width);
  std::memcpy(out + (width - len), text, static_cast<std::size_t>(len));
}

}  // namespace

void format_field(double x, char* out) noexcept {
  if (std::isnan(x)) return place("NaN", 3, field_width, out);
  if (std::isinf(x)) {
    return x > 0 ? place("Infinity", 8, field_width, out) : place("-Infinity", 9, field_width, out);
  }
  if (x == 0.0) {
    return std::signbit(x) ? place("-0.0000000000000000", 19, fixed_width, out)
                           : place("0.0000000000000000", 18, fixed_width, out);
  }

  // Correctly rounded 17 significant digits: d.dddddddddddddddde±XX[X].
  char sci[32];
  const auto res =
      std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific, field_digits - 1);
  const bool negative = sci[0] == '-';
  const char* mant = sci + (negative ? 1 : 0);  // first digit; mant[1] is the point
  const char* e = mant + field_digits + 1;      // the 'e'
  int exp10 = 0;
  std::from_chars(e + 2, res.ptr, exp10);
  if (e[1] == '-') exp10 = -exp10;

  char digits[field_digits];
  digits[0] = mant[0];
  std::memcpy(digits + 1, mant + 2, field_digits - 1);

  char text[32];
  int len = 0;
  if (negative) text[len++] = '-';
  if (exp10 >= -1 && exp10 < field_digits) {
    if (exp10 == -1) {
      text[len++] = '0';
      text[len++] = '.';
      std::memcpy(text + len, digits, field_digits);
      len += field_digits;
    } else {
      const int before = exp10 + 1;
      std::memcpy(text + len, digits, static_cast<std::size_t>(before));
      len += before;
      text[len++] = '.';
      std::memcpy(text + len, digits + before, static_cast<std::size_t>(field_digits - before));
      len += field_digits - before;
    }
    return place(text, len, fixed_width, out);
  }

  text[len++] = digits[0];
  text[len++] = '.';
  std::memcpy(text + len, digits + 1, field_digits - 1);
  len += field_digits - 1;
  text[len++] = 'E';
  text[len++] = exp10 < 0 ? '-' : '+';
  const int mag = exp10 < 0 ? -exp10 : exp10;
  text[len++] = static_cast<char>('0' + mag / 100);
  text[len++] = static_cast<char>('0' + mag / 10 % 10);
  text[len++] = static_cast<char>('0' + mag % 10);
  place(text, len, field_width, out);
}

}  // namespace gridkit
