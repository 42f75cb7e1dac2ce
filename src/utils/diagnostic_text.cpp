#include "utils/internal/diagnostic_text.hpp"

#include <cstdio>
#include <cstdlib>

namespace gridkit::detail {

std::string escaped(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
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

void exit_with_diagnostic(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::exit(2);
}

}  // namespace gridkit::detail
