/*
 * Rewrites bytes outside printable ASCII as hex escapes; a line-feed becomes \x0a.
 */
#include "utils/internal/diagnostic_text.hpp"

#include <string>

namespace gridkit::detail {

std::string escaped(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    // Where char is signed, bytes from 0x80 up would otherwise give negative indexes into hex.
    const auto ch = static_cast<unsigned char>(c);
    if (ch >= 0x20 && ch < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += hex[ch >> 4];
      out += hex[ch & 0xF];
    }
  }
  return out;
}

}  // namespace gridkit::detail
