#include "matrix_text/internal/save_options.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

namespace gridkit::detail {

std::size_t shortest_field(double x, char* out) noexcept {
  auto word = [out](std::string_view w) {
    std::memcpy(out, w.data(), w.size());
    return w.size();
  };
  if (std::isnan(x)) return word("NaN");
  if (std::isinf(x)) return word(x > 0 ? "Infinity" : "-Infinity");
  // The shortest round-trip digits are the same in either notation; the
  // magnitude picks the notation, as Python's repr does. Fixed-point text of a
  // whole value gets ".0", so that every reader types the column as floats.
  const double m = std::fabs(x);
  if (m != 0 && (m < 1e-4 || m >= 1e16)) {
    return static_cast<std::size_t>(
        std::to_chars(out, out + shortest_width, x, std::chars_format::scientific).ptr - out);
  }
  char* end = std::to_chars(out, out + shortest_width, x, std::chars_format::fixed).ptr;
  if (std::memchr(out, '.', static_cast<std::size_t>(end - out)) == nullptr) {
    *end++ = '.';
    *end++ = '0';
  }
  return static_cast<std::size_t>(end - out);
}

std::string comment_block(std::string_view text, std::string_view comments) {
  if (text.empty()) return {};
  std::string out(comments);
  for (const char ch : text) {
    out += ch;
    if (ch == '\n') out += comments;
  }
  out += '\n';
  return out;
}

}  // namespace gridkit::detail
