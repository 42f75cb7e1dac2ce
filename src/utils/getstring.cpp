#include <algorithm>
#include <climits>
#include <cstddef>

#include "gridkit/utils/stop_error.hpp"
#include "gridkit/utils/text.hpp"
#include "gridkit/utils/whitechar.hpp"

namespace gridkit {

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
  if (i >= static_cast<std::size_t>(INT_MAX)) stop_error("getstring: position beyond 2147483647");

  const std::size_t n = std::min(i - start, str.size());
  std::copy_n(s.begin() + static_cast<std::ptrdiff_t>(start), n, str.begin());
  std::fill(str.begin() + static_cast<std::ptrdiff_t>(n), str.end(), ' ');
  pos = static_cast<int>(i) + 1;
}

}  // namespace gridkit
