// The matrix text reader's number parsing against std::from_chars, bit for
// bit: parse_real on arbitrary text (accepting exactly what the reference
// accepts), and decimal_to_double on arbitrary mantissas and exponents (when
// it settles a value, that value).
#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "gridkit/utils/text.hpp"
#include "matrix_text/internal/parser.hpp"

namespace {

void check(bool ok, const char* what, std::string_view text) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_parse_real: %s [%.*s]\n", what, static_cast<int>(text.size()),
                 text.data());
    std::abort();
  }
}

// The value the text stands for, by from_chars on a copy with D exponents
// written as E; beyond the double range, the zero or infinity strtod rounds to.
std::optional<double> reference(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  const std::string word = gridkit::lowcase(t);
  if (word == "inf" || word == "infinity") return negative ? -INFINITY : INFINITY;
  if (word == "nan") return negative ? -NAN : NAN;
  if (t.empty() || !((t[0] >= '0' && t[0] <= '9') || t[0] == '.')) return std::nullopt;
  std::string copy(t);
  for (char& c : copy) {
    if (c == 'd' || c == 'D') c = 'e';
  }
  double x = 0;
  const auto res = std::from_chars(copy.data(), copy.data() + copy.size(), x);
  if (res.ptr != copy.data() + copy.size()) return std::nullopt;
  if (res.ec == std::errc::result_out_of_range) {
    x = std::strtod(copy.c_str(), nullptr);
    check(x == 0 || std::isinf(x), "strtod disagrees on the range", t);
  } else if (res.ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -x : x;
}

bool same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) {
    return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
  }
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    const std::string text = in.ConsumeRemainingBytesAsString();
    double x = 42.0;
    const bool ok = gridkit::detail::parse_real(text.data(), text.data() + text.size(), x);
    const auto ref = reference(text);
    check(ok == ref.has_value(), "accepts what the reference does not, or the reverse", text);
    if (ok) check(same(x, *ref), "value differs from from_chars", text);
    return 0;
  }
  const auto w = in.ConsumeIntegral<std::uint64_t>();
  const auto q = in.ConsumeIntegralInRange<std::int64_t>(-400, 400);
  const bool negative = in.ConsumeBool();
  double x = 42.0;
  if (!gridkit::detail::decimal_to_double(w, q, negative, x)) {
    check(x == 42.0, "x changed although the conversion was left open", "");
    return 0;
  }
  char text[64];
  const int len = std::snprintf(text, sizeof text, "%s%llue%lld", negative ? "-" : "",
                                static_cast<unsigned long long>(w), static_cast<long long>(q));
  const auto ref = reference(std::string_view(text, static_cast<std::size_t>(len)));
  check(ref.has_value() && same(x, *ref), "decimal_to_double differs from from_chars",
        std::string_view(text, static_cast<std::size_t>(len)));
  return 0;
}
