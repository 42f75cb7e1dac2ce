// Blank-separated words and letter case. White space is what whitechar()
// accepts: the blank and the tab only. Positions are numbered from 1.
//
// Example:
//
//   const std::string line = "alpha beta\tgamma";
//   std::vector<std::string> words(static_cast<std::size_t>(gridkit::numstrings(line)));  // 3
//   int pos = 1;
//   for (std::string& word : words) {
//     word.assign(8, ' ');  // a field 8 characters wide
//     gridkit::getstring(line, pos, word);  // "alpha   ", "beta    ", "gamma   "
//   }
//   const std::string shout = gridkit::upcase(words[0]);  // "ALPHA   "
#pragma once

#include <string>
#include <string_view>

#include "gridkit/export.hpp"

namespace gridkit {

// True when every character of s is white (blank or tab); true for an empty
// s. Allocates nothing.
GRIDKIT_EXPORT bool blank(std::string_view s) noexcept;

// The number of words in s, a word being a maximal run of non-white
// characters (line-feeds, carriage returns and commas belong to words).
// Allocates nothing. Fails through stop_error ("numstrings: more than
// 2147483647 words", kind text_overflow: gridkit::error in throw mode,
// gridkit/utils/error.hpp) only when the count does not fit in an int (a
// text of more than 4 GiB).
GRIDKIT_EXPORT int numstrings(std::string_view s);

// Reads the next word of s at or after position pos (1-based) into the field
// str, whose width is its current size: the word is cut to that width or
// padded with blanks up to it; str.size() never changes. A word already in
// progress at pos (the character before pos is not white) is skipped, not
// returned in part. On return pos is
//   >= 2  the position just after the word read (also when the word was cut),
//   0     no word starts at or after pos (str all blanks),
//   -1    pos was outside 1 .. s.size() on entry (str all blanks).
// Call with pos = 1 first and repeat while pos >= 1 to read every word once.
// Allocates nothing. Fails through stop_error ("getstring: position beyond
// 2147483647", kind text_overflow: gridkit::error in throw mode) only when
// the position after the word does not fit in an int; pos and str are then
// as they were.
GRIDKIT_EXPORT void getstring(std::string_view s, int& pos, std::string& str);

// A copy of s with A-Z turned into a-z; every other byte, including those
// above 127, is copied unchanged. Same length as s. Allocates the result.
GRIDKIT_EXPORT std::string lowcase(std::string_view s);

// A copy of s with a-z turned into A-Z; every other byte, including those
// above 127, is copied unchanged. Same length as s. Allocates the result.
GRIDKIT_EXPORT std::string upcase(std::string_view s);

}  // namespace gridkit
