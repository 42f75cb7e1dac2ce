#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "gridkit/utils.hpp"

namespace {

using namespace std::string_view_literals;

// Readable, deterministic test names: control bytes and bytes above 127 as \xNN.
std::string shown(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      constexpr char hex[] = "0123456789ABCDEF";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out + "\"";
}

// ---- whitechar and blank ----------------------------------------------------

struct BlankCase {
  std::string_view s;
  bool blank;
};

void PrintTo(const BlankCase& c, std::ostream* os) { *os << shown(c.s); }

class Blank : public ::testing::TestWithParam<BlankCase> {};

TEST_P(Blank, AllWhiteOrNot) { EXPECT_EQ(gridkit::blank(GetParam().s), GetParam().blank); }

INSTANTIATE_TEST_SUITE_P(
    Texts, Blank,
    ::testing::Values(BlankCase{"", true},           // empty text counts as blank
                      BlankCase{"\t", true},         // a tab alone is white
                      BlankCase{"  \t \t", true},    // mixed blanks and tabs
                      BlankCase{"   x", false},      // non-white at the very end
                      BlankCase{"x   ", false},      // non-white at the very start
                      BlankCase{"\n", false},        // line-feed is not white
                      BlankCase{" \r ", false},      // carriage return is not white
                      BlankCase{"\v\f", false},      // nor vertical tab or form-feed
                      BlankCase{" \0 "sv, false}));  // NUL is a character like any other

// Every one of the 256 characters asked: the white ones are exactly the tab
// and the blank (line-feed, carriage return, vertical tab, form-feed, NUL and
// the bytes above 127, no-break space among them, are not).
TEST(Whitechar, ExactlyBlankAndTab) {
  std::string white;
  for (int code = 0; code < 256; ++code) {
    const char ch = static_cast<char>(code);
    if (gridkit::whitechar(ch)) white += ch;
  }
  EXPECT_EQ(shown(white), shown("\t "));
}

// ---- numstrings -------------------------------------------------------------

struct CountCase {
  std::string_view s;
  int words;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << shown(c.s); }

class Numstrings : public ::testing::TestWithParam<CountCase> {};

TEST_P(Numstrings, CountsWords) { EXPECT_EQ(gridkit::numstrings(GetParam().s), GetParam().words); }

INSTANTIATE_TEST_SUITE_P(
    Texts, Numstrings,
    ::testing::Values(CountCase{"  ab cd ", 2},    // leading and trailing blanks
                      CountCase{"", 0},            // empty text
                      CountCase{" \t \t", 0},      // white space only
                      CountCase{"a,b", 1},         // a comma joins, it does not split
                      CountCase{"a\tb", 2},        // a tab splits
                      CountCase{"a\nb", 1},        // a line-feed does not split
                      CountCase{"x", 1},           // one character, no white space at all
                      CountCase{"a b c d e", 5},   // single separators
                      CountCase{"a  \t  b", 2}));  // a run of white space is one gap

// ---- getstring --------------------------------------------------------------

// One call: text, field width, pos on entry -> field and pos on return.
struct GetCase {
  std::string_view s;
  std::size_t width;
  int pos_in;
  std::string_view str;
  int pos_out;
};

void PrintTo(const GetCase& c, std::ostream* os) {
  *os << shown(c.s) << " width " << c.width << " pos " << c.pos_in;
}

class Getstring : public ::testing::TestWithParam<GetCase> {};

TEST_P(Getstring, OneCall) {
  const GetCase& c = GetParam();
  std::string str(c.width, '#');  // '#' shows any position the call failed to write
  int pos = c.pos_in;
  gridkit::getstring(c.s, pos, str);
  EXPECT_EQ(str, c.str);
  EXPECT_EQ(str.size(), c.width);
  EXPECT_EQ(pos, c.pos_out);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Getstring,
    ::testing::Values(GetCase{"  ab cd", 4, 1, "ab  ", 5},   // first word, padded to the field
                      GetCase{"  ab cd", 4, 5, "cd  ", 8},   // word running to the end of the text
                      GetCase{"  ab cd", 4, 8, "    ", -1},  // pos just past the end is outside
                      GetCase{"ab  ", 4, 3, "    ", 0},      // only white space left
                      GetCase{"abc def", 4, 2, "def ", 8},   // pos inside a word skips its rest
                      GetCase{"abc def", 4, 4, "def ", 8},   // pos on the blank after a word
                      GetCase{"abc def", 4, 5, "def ", 8},   // pos on a word's first character
                      GetCase{"abc def", 4, 6, "    ", 0},   // inside the last word: nothing begins
                      GetCase{"abcdefgh x", 3, 1, "abc",
                              9},                       // word cut to the field, pos past all of it
                      GetCase{"abc", 0, 1, "", 4},      // zero-width field still moves pos
                      GetCase{"abc", 3, 0, "   ", -1},  // pos 0 is outside
                      GetCase{"abc", 3, -5, "   ", -1},    // negative pos is outside
                      GetCase{"", 2, 1, "  ", -1},         // empty text has no position 1
                      GetCase{"a,b\tc", 4, 1, "a,b ", 4},  // comma is part of the word, tab ends it
                      GetCase{"\ta", 2, 1, "a ", 3}));     // leading tab skipped

// The whole protocol: start at 1, read while pos >= 1.
TEST(GetstringProtocol, ReadsEveryWordOnce) {
  const std::string_view s = " one\ttwo  three,3 \n ";
  std::vector<std::string> words;
  std::string str(5, ' ');
  int pos = 1;
  while (true) {
    gridkit::getstring(s, pos, str);
    if (pos < 1) break;
    words.push_back(str);
  }
  EXPECT_EQ(words, (std::vector<std::string>{"one  ", "two  ", "three", "\n    "}));
  EXPECT_EQ(pos, 0);  // the last blank leaves no word
  EXPECT_EQ(words.size(), static_cast<std::size_t>(gridkit::numstrings(s)));
}

// ---- lowcase / upcase -------------------------------------------------------

struct CaseCase {
  std::string_view s, lower, upper;
};

void PrintTo(const CaseCase& c, std::ostream* os) { *os << shown(c.s); }

class LetterCase : public ::testing::TestWithParam<CaseCase> {};

TEST_P(LetterCase, OnlyAsciiLettersChange) {
  const CaseCase& c = GetParam();
  EXPECT_EQ(gridkit::lowcase(c.s), c.lower);
  EXPECT_EQ(gridkit::upcase(c.s), c.upper);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LetterCase,
    ::testing::Values(
        CaseCase{"Mixed Case 42", "mixed case 42", "MIXED CASE 42"},  // letters, blanks, digits
        CaseCase{"", "", ""},                                         // empty stays empty
        CaseCase{"AZaz", "azaz", "AZAZ"},                             // both ends of each range
        CaseCase{"@[`{", "@[`{", "@[`{"},                             // neighbours of the ranges
        CaseCase{"\xC3\x84\xE9\xFF", "\xC3\x84\xE9\xFF", "\xC3\x84\xE9\xFF"},  // bytes > 127 kept
        CaseCase{"a\0B"sv, "a\0b"sv, "A\0B"sv},  // NUL kept, length kept
        CaseCase{"  \t", "  \t", "  \t"}));      // trailing white kept

}  // namespace
