#include "window_tag.hpp"

#include <sys/xattr.h>

namespace window_tag {

std::optional<std::string> named_by(const std::string& path) {
  // The window's text is four fields of 25 characters and their line ends.
  std::string text(256, '\0');
  const ssize_t n = ::getxattr(path.c_str(), attribute, text.data(), text.size());
  if (n < 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(n));
  return text;
}

}  // namespace window_tag
