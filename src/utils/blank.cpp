/*
 * Tests for text made only of white characters; empty text counts as blank.
 */
#include <algorithm>

#include "gridkit/utils/text.hpp"
#include "gridkit/utils/whitechar.hpp"

namespace gridkit {

bool blank(std::string_view s) noexcept { return std::all_of(s.begin(), s.end(), whitechar); }

}  // namespace gridkit
