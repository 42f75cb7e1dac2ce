#include "gridkit/utils/text.hpp"

namespace gridkit {

// Only the ASCII letters change; bytes above 127 and every locale are left
// alone, so the result does not depend on the environment.

std::string lowcase(std::string_view s) {
  std::string t(s);
  for (char& ch : t) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + ('a' - 'A'));
  }
  return t;
}

std::string upcase(std::string_view s) {
  std::string t(s);
  for (char& ch : t) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - ('a' - 'A'));
  }
  return t;
}

}  // namespace gridkit
