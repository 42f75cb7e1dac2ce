/*
 * Turns integers and reals into text by computing the length first, sizing the string to it and
 * then writing the characters in place. The real-number path builds a format text and sends it
 * through the same length function that callers can use.
 */
#include <charconv>
#include <climits>
#include <cstdint>
#include <new>
#include <string>

#include "gridkit/utils/number_text.hpp"
#include "gridkit/utils/stop_error.hpp"
#include "utils/internal/fixed_text.hpp"

namespace gridkit {

namespace {

constexpr int int_text_max = 11;  // "-2147483648"

// Returns the number of characters written, with no terminating NUL; out needs room for
// int_text_max characters.
int write_int(int i, char* out) noexcept {
  return static_cast<int>(std::to_chars(out, out + int_text_max, i).ptr - out);
}

}  // namespace

int str_int_len(int i) noexcept {
  char buf[int_text_max];
  return write_int(i, buf);
}

std::string str_int(int i) {
  std::string t(static_cast<std::size_t>(str_int_len(i)), ' ');
  write_int(i, t.data());
  return t;
}

int str_real_len(double r, std::string_view fmt) {
  const std::optional<int> d = detail::parse_fixed_format(fmt);
  if (!d) {
    std::string msg = "str_real_len: format must be (f0.d) with d a digit count, got \"";
    msg.append(fmt);
    msg += '"';
    stop_error(msg);
  }
  const std::int64_t len = detail::fixed_length(r, *d);
  // Compared while still 64 bits wide, because the cast below would change a larger value.
  if (len > INT_MAX) {
    stop_error("str_real_len: text longer than 2147483647 characters", error_kind::text_overflow);
  }
  return static_cast<int>(len);
}

// Rounding works on the exact binary value, so decimal literals that look
// halfway mostly are not: 2.675 is stored just below and gives "2.67".
std::string str_real(double r) { return str_real_n(r, 6); }

std::string str_real_n(double r, int n) {
  if (n < 0) stop_error("str_real_n: n >= 0 required");
  // For n = 2 the format is "(f0.2)"; t gets exactly this length, so write_fixed must not store
  // more.
  const int len = str_real_len(r, "(f0." + str_int(n) + ")");
  std::string t;
  try {
    t.resize(static_cast<std::size_t>(len));
  } catch (const std::bad_alloc&) {
    fatal_diagnostic(
        {"str_real_n: cannot obtain memory for a text of " + str_int(len) + " characters"},
        error_kind::no_memory);
  }
  detail::write_fixed(r, n, t.data());
  return t;
}

}  // namespace gridkit
