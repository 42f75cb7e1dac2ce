// Number-to-text conversion on arbitrary doubles (every bit pattern) and digit
// counts: each text must have the length its length function reports, have
// the fixed-point shape, equal the C library's exact conversion, and parse
// back to a value within half a unit of the last digit (exactly to r when at
// least 17 significant digits are shown).
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gridkit/utils.hpp"

namespace {

void check(bool ok, const char* what, std::string_view text = {}) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_number_text: %s [%.*s]\n", what, static_cast<int>(text.size()),
                 text.data());
    std::abort();
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void check_int(int i) {
  const std::string t = gridkit::str_int(i);
  check(static_cast<int>(t.size()) == gridkit::str_int_len(i), "str_int_len", t);
  check(t == std::to_string(i), "str_int differs from to_string", t);
  int back = 0;
  const auto res = std::from_chars(t.data(), t.data() + t.size(), back);
  check(res.ec == std::errc{} && res.ptr == t.data() + t.size() && back == i, "str_int back", t);
}

void check_real(double r, int d) {
  const std::string t = gridkit::str_real_n(r, d);
  const std::string fmt = "(f0." + std::to_string(d) + ")";
  check(static_cast<int>(t.size()) == gridkit::str_real_len(r, fmt), "str_real_len", t);
  if (d == 6) check(t == gridkit::str_real(r), "str_real differs from str_real_n(r, 6)", t);

  if (std::isnan(r)) return check(t == "NaN", "NaN text", t);
  if (std::isinf(r)) return check(t == (r > 0 ? "Infinity" : "-Infinity"), "infinity text", t);

  // Shape: [-]digits.digits, d digits after the point, no leading zeros.
  const bool negative = std::signbit(r);
  check(t.starts_with('-') == negative, "sign", t);
  const std::string_view body = std::string_view(t).substr(negative ? 1 : 0);
  const std::size_t point = body.find('.');
  check(point != std::string_view::npos && point >= 1 && body.size() - point - 1 == std::size_t(d),
        "point and digit count", t);
  for (std::size_t k = 0; k < body.size(); ++k) {
    check(k == point || is_digit(body[k]), "non-digit", t);
  }
  check(point == 1 || body[0] != '0', "leading zero", t);

  // The C library's conversion is exact and rounds ties to even, as ours.
  char ref[1500];
  const int n = std::snprintf(ref, sizeof ref, "%#.*f", d, r);
  check(n > 0 && std::string_view(ref, static_cast<std::size_t>(n)) == t, "differs from %f", t);

  // Parse back: within half a unit of the last digit, up to the rounding of
  // the parse itself.
  double back = 0;
  const auto res = std::from_chars(t.data(), t.data() + t.size(), back);
  check(res.ec == std::errc{} && res.ptr == t.data() + t.size(), "does not parse", t);
  const double mag = std::fmax(std::fabs(back), std::fabs(r));
  const double ulp = std::nextafter(mag, INFINITY) - mag;
  const double half_unit = 0.5 * std::pow(10.0, -d);
  check(std::fabs(back - r) <= half_unit * (1 + 1e-9) + ulp, "not rounded to nearest", t);

  std::size_t significant = 0;
  bool seen = false;
  for (char c : body) {
    if (c == '.') continue;
    seen = seen || c != '0';
    if (seen) ++significant;
  }
  if (significant >= 17) check(back == r, "17 significant digits do not round-trip", t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const double r = std::bit_cast<double>(in.ConsumeIntegral<std::uint64_t>());
  const int d = in.ConsumeIntegralInRange<int>(0, 40);
  // Now and then every digit a double can have, where subnormals show theirs.
  const int d_long = in.ConsumeIntegralInRange<int>(0, 1100);
  check_int(in.ConsumeIntegral<int>());
  check_real(r, d);
  if (in.ConsumeBool()) check_real(r, d_long);
  return 0;
}
