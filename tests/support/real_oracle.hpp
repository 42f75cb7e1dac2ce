// Test support: a slow reading of one value token, built on strtod, as the
// oracle for the readers' exact conversion (signs, E or D exponents, the
// words inf, infinity and nan in any case; anything else is no value).
#pragma once

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "gridkit/utils/text.hpp"

namespace gridkit::test {

inline std::optional<double> reference_value(const std::string& t) {
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  const std::string_view rest = std::string_view(t).substr(i);
  const std::string word = gridkit::lowcase(rest);
  if (word == "inf" || word == "infinity") return negative ? -INFINITY : INFINITY;
  if (word == "nan") return negative ? -NAN : NAN;
  std::string num = negative ? "-" : "";
  std::size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') num += t[i++], ++digits;
  if (i < t.size() && t[i] == '.') {
    num += t[i++];
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') num += t[i++], ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E' || t[i] == 'd' || t[i] == 'D')) {
    num += 'e';
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) num += t[i++];
    std::size_t exp_digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') num += t[i++], ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  return std::strtod(num.c_str(), nullptr);
}

}  // namespace gridkit::test
