// Internal: file names given as fixed-width text fields.
#pragma once

#include <string>
#include <string_view>

namespace gridkit::detail {

// The file name held in a text field: the field without its trailing blanks,
// as a NUL-terminated string for the C library.
inline std::string file_name(std::string_view field) {
  const std::size_t end = field.find_last_not_of(' ');
  return std::string(field.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

}  // namespace gridkit::detail
