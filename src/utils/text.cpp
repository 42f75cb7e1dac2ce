#include <algorithm>
#include <climits>
#include <cstddef>

#include "gridkit/utils/stop_error.hpp"
#include "gridkit/utils/text.hpp"
#include "gridkit/utils/whitechar.hpp"

namespace gridkit {

bool blank(std::string_view s) noexcept { return std::all_of(s.begin(), s.end(), whitechar); }

int numstrings(std::string_view s) {
  // A word starts wherever a non-white character follows white space or the
  // start of the text.
  std::size_t count = 0;
  bool last_white = true;
  for (char ch : s) {
    const bool w = whitechar(ch);
    if (last_white && !w) ++count;
    last_white = w;
  }
  if (count > static_cast<std::size_t>(INT_MAX)) {
    stop_error("numstrings: more than 2147483647 words", error_kind::text_overflow);
  }
  return static_cast<int>(count);
}

void getstring(std::string_view s, int& pos, std::string& str) {
  if (pos <= 0 || static_cast<std::size_t>(pos) > s.size()) {
    std::fill(str.begin(), str.end(), ' ');
    pos = -1;
    return;
  }
  const auto is_white = [&](std::size_t i) { return whitechar(s[i]); };
  std::size_t i = static_cast<std::size_t>(pos) - 1;  // 0-based from here on
  if (i > 0 && !is_white(i - 1)) {
    while (i < s.size() && !is_white(i)) ++i;  // the rest of a word begun before pos
  }
  while (i < s.size() && is_white(i)) ++i;
  if (i == s.size()) {
    std::fill(str.begin(), str.end(), ' ');
    pos = 0;
    return;
  }
  const std::size_t start = i;
  while (i < s.size() && !is_white(i)) ++i;
  // i is now the 0-based index just past the word, so the 1-based position
  // after it is i + 1.
  if (i >= static_cast<std::size_t>(INT_MAX)) {
    stop_error("getstring: position beyond 2147483647", error_kind::text_overflow);
  }

  const std::size_t n = std::min(i - start, str.size());
  std::copy_n(s.begin() + static_cast<std::ptrdiff_t>(start), n, str.begin());
  std::fill(str.begin() + static_cast<std::ptrdiff_t>(n), str.end(), ' ');
  pos = static_cast<int>(i) + 1;
}

// Only the ASCII letters change; bytes above 127 and every locale are left
// alone, so the result does not depend on the environment.

std::string lowcase(std::string_view s) {
  std::string t(s);
  for (char& ch : t) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + ('a' - 'A'));
  }
  return t;
}

std::string upcase(std::string_view s) {
  std::string t(s);
  for (char& ch : t) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - ('a' - 'A'));
  }
  return t;
}

}  // namespace gridkit
