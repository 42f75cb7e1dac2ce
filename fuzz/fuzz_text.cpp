// Words and letter case on arbitrary bytes: the routines must agree with each
// other and with the plain definition of a word (a maximal run of characters
// other than blank and tab).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "gridkit/utils.hpp"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_text: %s\n", what);
    std::abort();
  }
}

struct Word {
  std::size_t start, end;  // 0-based, end exclusive
};

// The words of s, found independently of getstring: a word starts where a
// non-white byte follows the start or a white byte.
std::vector<Word> words_of(std::string_view s) {
  std::vector<Word> words;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (gridkit::whitechar(s[i])) continue;
    if (i == 0 || gridkit::whitechar(s[i - 1])) words.push_back({i, i});
    words.back().end = i + 1;
  }
  return words;
}

std::string field(std::string_view word, std::size_t width) {
  std::string f(word.substr(0, width));
  f.resize(width, ' ');
  return f;
}

void check_words(std::string_view s, std::size_t width, int probe) {
  const std::vector<Word> words = words_of(s);
  check(gridkit::numstrings(s) == static_cast<int>(words.size()), "numstrings differs from words");
  check(gridkit::blank(s) == words.empty(), "blank differs from having no words");

  // Reading from position 1 yields every word once, in order, cut to width.
  std::string str(width, '#');
  std::string joined;
  int pos = 1;
  std::size_t k = 0;
  for (;;) {
    const int before = pos;
    gridkit::getstring(s, pos, str);
    check(str.size() == width, "getstring changed the field width");
    if (pos < 1) {
      check(str == std::string(width, ' '), "no word but the field is not blank");
      check(pos == (static_cast<std::size_t>(before) > s.size() ? -1 : 0), "wrong end code");
      break;
    }
    check(k < words.size(), "getstring returned more words than numstrings");
    const std::string_view w = s.substr(words[k].start, words[k].end - words[k].start);
    check(str == field(w, width), "getstring word differs");
    check(pos == static_cast<int>(words[k].end) + 1, "getstring pos is not just after the word");
    joined.append(w);
    ++k;
  }
  check(k == words.size(), "getstring returned fewer words than numstrings");
  std::string squeezed(s);
  std::erase_if(squeezed, gridkit::whitechar);
  check(joined == squeezed, "words joined differ from the text without white space");

  // From any position: the first word that begins at or after it.
  pos = probe;
  gridkit::getstring(s, pos, str);
  if (probe < 1 || static_cast<std::size_t>(probe) > s.size()) {
    check(pos == -1 && str == std::string(width, ' '), "outside position not reported");
    return;
  }
  const auto next = std::find_if(words.begin(), words.end(), [&](const Word& w) {
    return w.start >= static_cast<std::size_t>(probe) - 1;
  });
  if (next == words.end()) {
    check(pos == 0 && str == std::string(width, ' '), "word found after the last word");
  } else {
    check(pos == static_cast<int>(next->end) + 1, "probe pos is not just after the word");
    check(str == field(s.substr(next->start, next->end - next->start), width), "probe word");
  }
}

void check_case(std::string_view s) {
  const std::string lo = gridkit::lowcase(s);
  const std::string up = gridkit::upcase(s);
  check(lo.size() == s.size() && up.size() == s.size(), "case change altered the length");
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const bool is_upper = c >= 'A' && c <= 'Z';
    const bool is_lower = c >= 'a' && c <= 'z';
    check(lo[i] == (is_upper ? static_cast<char>(c + 32) : s[i]), "lowcase byte");
    check(up[i] == (is_lower ? static_cast<char>(c - 32) : s[i]), "upcase byte");
  }
  check(gridkit::lowcase(up) == lo && gridkit::upcase(lo) == up, "case round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::size_t width = in.ConsumeIntegralInRange<std::size_t>(0, 24);
  const int probe = in.ConsumeIntegralInRange<int>(-2, 300);
  const std::string s = in.ConsumeRemainingBytesAsString();
  check_words(s, width, probe);
  check_case(s);
  return 0;
}
