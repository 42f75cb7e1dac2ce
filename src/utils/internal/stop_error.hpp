// Internal: the texts of gridkit's diagnostics, and how a classic routine
// fails with one (ends the process, or throws in throw mode).
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "gridkit/utils/error.hpp"

namespace gridkit::detail {

// `bytes` as a diagnostic shows them: printable ASCII (0x20 to 0x7E) as it
// is, every other byte as \x and two lower-case hex digits (as
// fatal_diagnostic does). Inline, so that the MPI component, which sees only
// the library's public interface, escapes its names alike.
inline std::string escaped(std::string_view bytes) {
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

// In a handler of `e` (a classic routine's text_file_error): throw mode
// rethrows it; stop mode ends the process as fatal_diagnostic does (standard
// output flushed, exit status 2), writing e.what() unchanged and a line-feed
// to standard error: a text made of escaped() parts whose line-feeds separate
// its lines.
[[noreturn]] void rethrow_or_exit(const std::exception& e);

}  // namespace gridkit::detail
