/*
 * Formats a double as fixed-point text with a chosen number of decimals. str_real_n builds a
 * format such as "(f0.6)", str_real_len parses it and returns the text's length, and
 * detail::write_fixed then fills a string of that size, so the measuring and the writing must
 * agree on the digit count.
 */
#include <climits>
#include <cstdint>
#include <new>
#include <string>

#include "utils/internal/fixed_text.hpp"
#include "gridkit/utils/number_text.hpp"
#include "gridkit/utils/stop_error.hpp"

namespace gridkit {

int str_real_len(double r, std::string_view fmt) {
  const std::optional<int> d = detail::parse_fixed_format(fmt);
  if (!d) {
    std::string msg = "str_real_len: format must be (f0.d) with d a digit count, got \"";
    msg.append(fmt);
    msg += '"';
    stop_error(msg);
  }
  const std::int64_t len = detail::fixed_length(r, *d);
  // Checked in 64 bits before the cast: 2147483647 decimals plus the point already exceed an int.
  if (len > INT_MAX) stop_error("str_real_len: text longer than 2147483647 characters");
  return static_cast<int>(len);
}

std::string str_real(double r) { return str_real_n(r, 6); }

std::string str_real_n(double r, int n) {
  if (n < 0) stop_error("str_real_n: n >= 0 required");
  const int len = str_real_len(r, "(f0." + str_int(n) + ")");
  std::string t;
  try {
    t.resize(static_cast<std::size_t>(len));
  } catch (const std::bad_alloc&) {
    fatal_diagnostic(
        {"str_real_n: cannot obtain memory for a text of " + str_int(len) + " characters"});
  }
  detail::write_fixed(r, n, t.data());
  return t;
}

}  // namespace gridkit
