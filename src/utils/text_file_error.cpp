/*
 * Keeps one string, "who: message", as the what() text and remembers how long its prefix is, so
 * that message() can return the tail of the same buffer.
 */
#include "gridkit/utils/text_file_error.hpp"

#include <string>
#include <utility>

namespace gridkit {
namespace {

std::string joined(std::string_view who, std::string_view message) {
  if (who.empty()) return std::string(message);
  std::string s(who);
  s += ": ";
  s += message;
  return s;
}

}  // namespace

// The 2 counts the ": " that joined() inserts: who "ab" gives offset 4, an empty who 0. Change
// both together.
text_file_error::text_file_error(Kind kind, std::string_view who, std::string_view message,
                                 std::string path, std::int64_t line, std::int64_t column,
                                 std::string text, std::error_code os_error,
                                 std::uint64_t text_length)
    : error(kind, joined(who, message)),
      who_size_(who.empty() ? 0 : who.size() + 2),
      path_(std::move(path)),
      line_(line),
      column_(column),
      text_(std::move(text)),
      os_error_(os_error),
      text_length_(text_length) {}

const char* text_file_error::message() const noexcept { return what() + who_size_; }

}  // namespace gridkit
