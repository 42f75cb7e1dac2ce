#include <climits>
#include <cstddef>

#include "gridkit/utils/stop_error.hpp"
#include "gridkit/utils/text.hpp"
#include "gridkit/utils/whitechar.hpp"

namespace gridkit {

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
    stop_error("numstrings: more than 2147483647 words");
  }
  return static_cast<int>(count);
}

}  // namespace gridkit
