#include "utils/internal/fixed_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace gridkit::detail {
namespace {

// The exact decimal expansion of every double ends within 1074 digits after
// the point (2^-1074 is the smallest subnormal), so beyond that count every
// further digit is a zero and there is nothing left to round.
constexpr int exact_digits = 1074;
// Sign, the 309 integer digits of DBL_MAX, the point and 1074 digits.
constexpr int core_size = 1 + 309 + 1 + exact_digits;

// Writes r with p <= exact_digits digits after the point (no point for p = 0)
// or the name of a non-finite value into buf; returns the length.
int write_core(double r, int p, char (&buf)[core_size]) noexcept {
  std::string_view name;
  if (std::isnan(r)) {
    name = "NaN";
  } else if (std::isinf(r)) {
    name = r > 0 ? "Infinity" : "-Infinity";
  } else {
    return static_cast<int>(
        std::to_chars(buf, buf + core_size, r, std::chars_format::fixed, p).ptr - buf);
  }
  std::memcpy(buf, name.data(), name.size());
  return static_cast<int>(name.size());
}

}  // namespace

std::optional<int> parse_fixed_format(std::string_view fmt) noexcept {
  constexpr std::string_view head = "(f0.";
  if (fmt.size() < head.size() + 2 || !fmt.starts_with(head) || fmt.back() != ')') {
    return std::nullopt;
  }
  const std::string_view digits = fmt.substr(head.size(), fmt.size() - head.size() - 1);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int d = 0;
  const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), d);
  if (res.ec != std::errc{} || res.ptr != digits.data() + digits.size()) return std::nullopt;
  return d;
}

std::int64_t fixed_length(double r, int d) noexcept {
  char buf[core_size];
  const int p = std::min(d, exact_digits);
  const int n = write_core(r, p, buf);
  if (!std::isfinite(r)) return n;
  return std::int64_t{n} + (d - p) + (d == 0 ? 1 : 0);
}

void write_fixed(double r, int d, char* out) noexcept {
  char buf[core_size];
  const int p = std::min(d, exact_digits);
  const int n = write_core(r, p, buf);
  std::memcpy(out, buf, static_cast<std::size_t>(n));
  if (!std::isfinite(r)) return;
  out += n;
  if (d == 0) {
    *out = '.';
  } else {
    std::memset(out, '0', static_cast<std::size_t>(d - p));
  }
}

}  // namespace gridkit::detail
