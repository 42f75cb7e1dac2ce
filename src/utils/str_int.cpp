/*
 * Turns an int into decimal text, converting once to learn the length and again to fill a string
 * of exactly that size.
 */
#include <charconv>

#include "gridkit/utils/number_text.hpp"

namespace gridkit {

namespace {

constexpr int int_text_max = 11;  // "-2147483648"

int write_int(int i, char* out) noexcept {
  // No int needs more than int_text_max characters, so to_chars cannot run out of room.
  return static_cast<int>(std::to_chars(out, out + int_text_max, i).ptr - out);
}

}  // namespace

int str_int_len(int i) noexcept {
  char buf[int_text_max];
  return write_int(i, buf);
}

std::string str_int(int i) {
  std::string t(static_cast<std::size_t>(str_int_len(i)), ' ');
  write_int(i, t.data());
  return t;
}

}  // namespace gridkit
