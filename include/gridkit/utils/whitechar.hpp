// whitechar: white space as gridkit's text routines and readers see it.
//
// Example:
//
//   static_assert(gridkit::whitechar(' ') && gridkit::whitechar('\t'));
//   static_assert(!gridkit::whitechar('\n') && !gridkit::whitechar(','));
#pragma once

namespace gridkit {

// True when ch is white space in gridkit's sense: exactly the blank (code 32)
// and the horizontal tab (code 9). Line ends, carriage returns and commas are
// not white.
constexpr bool whitechar(char ch) noexcept { return ch == ' ' || ch == '\t'; }

}  // namespace gridkit
