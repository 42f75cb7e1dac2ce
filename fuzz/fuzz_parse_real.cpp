// Conversion of one value token against the C library's strtod on a copy with
// D exponents written as E, bit for bit: arbitrary bytes as a token (accepted
// exactly when the reference's own syntax check accepts them), and long
// tokens built from the input (zero runs, long mantissas, long and huge
// exponents) that mutation alone rarely reaches. The scanner fed in pieces
// must give what parse_real gives.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "gridkit/utils/text.hpp"
#include "matrix_text/internal/real_token.hpp"

namespace {

void check(bool ok, const char* what, std::string_view text) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_parse_real: %s [%.*s]\n", what,
                 static_cast<int>(std::min<std::size_t>(text.size(), 200)), text.data());
    std::abort();
  }
}

bool digit(char ch) { return ch >= '0' && ch <= '9'; }

// [+-] (digits [. digits] | . digits) [(e|E|d|D) [+-] digits], or a special word.
std::optional<double> reference(std::string_view t) {
  std::size_t i = 0;
  const bool negative = !t.empty() && t[0] == '-';
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) i = 1;
  const std::string word = gridkit::lowcase(t.substr(i));
  if (word == "inf" || word == "infinity") return negative ? -INFINITY : INFINITY;
  if (word == "nan") return negative ? -NAN : NAN;
  std::size_t digits = 0;
  while (i < t.size() && digit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && digit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  std::string copy(t);
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E' || t[i] == 'd' || t[i] == 'D')) {
    copy[i++] = 'e';
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && digit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  return std::strtod(copy.c_str(), nullptr);
}

bool same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) {
    return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
  }
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void check_token(const std::string& text, std::size_t piece) {
  double x = 42.0;
  const bool ok = gridkit::detail::parse_real(text.data(), text.data() + text.size(), x);
  const auto ref = reference(text);
  check(ok == ref.has_value(), "accepts what the reference does not, or the reverse", text);
  if (ok) check(same(x, *ref), "value differs from strtod", text);
  if (!ok) check(x == 42.0, "x changed for a text that is no value", text);

  gridkit::detail::RealTokenScanner scanner;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    const std::size_t n = std::min(piece, text.size() - at);
    scanner.feed(text.data() + at, text.data() + at + n);
  }
  double y = 42.0;
  const bool scanned = scanner.finish(y);
  check(scanned == ok, "the scanner fed in pieces accepts otherwise", text);
  if (ok) check(same(y, x), "the scanner fed in pieces gives another value", text);
}

// A long token: sign, zeros, digits around a point, zeros, an exponent with
// leading zeros.
std::string long_token(FuzzedDataProvider& in) {
  std::string t;
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 1:
      t += '-';
      break;
    case 2:
      t += '+';
      break;
    default:
      break;
  }
  t.append(in.ConsumeIntegralInRange<std::size_t>(0, 3000), '0');
  const std::string digits = std::to_string(in.ConsumeIntegral<std::uint64_t>());
  const int repeat = in.ConsumeIntegralInRange(1, 60);
  std::string mantissa;
  for (int k = 0; k < repeat; ++k) mantissa += digits;
  const std::size_t point = in.ConsumeIntegralInRange<std::size_t>(0, mantissa.size());
  if (in.ConsumeBool()) mantissa.insert(point, 1, '.');
  t += mantissa;
  t.append(in.ConsumeIntegralInRange<std::size_t>(0, 1000), '0');
  if (in.ConsumeBool()) {
    static constexpr char letters[] = {'e', 'E', 'd', 'D'};
    t += letters[in.ConsumeIntegralInRange(0, 3)];
    if (in.ConsumeBool()) t += in.ConsumeBool() ? '-' : '+';
    t.append(in.ConsumeIntegralInRange<std::size_t>(0, 50), '0');
    t += std::to_string(in.ConsumeIntegral<std::uint64_t>() >> in.ConsumeIntegralInRange(0, 63));
  }
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::size_t piece = in.ConsumeIntegralInRange<std::size_t>(1, 64);
  if (in.ConsumeBool()) {
    check_token(long_token(in), piece);
    return 0;
  }
  check_token(in.ConsumeRemainingBytesAsString(), piece);
  return 0;
}
