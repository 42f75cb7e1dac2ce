/*
 * Thin public entry points over the detail readers: a path is wrapped as a file ReadSource for
 * read_file, while text goes straight to read_text.
 */
#include "gridkit/matrix_text/read_matrix.hpp"

#include <string_view>

#include "matrix_text/internal/read_report.hpp"

namespace gridkit {

// Passes no options, so any defaults are settled in detail, not here.
RealMatrix read_matrix(std::string_view path) {
  return detail::read_file(detail::ReadSource::file(path));
}

RealMatrix read_matrix(std::string_view path, const LoadOptions& options) {
  return detail::read_file(detail::ReadSource::file(path), options);
}

RealMatrix parse_matrix(std::string_view text) { return detail::read_text(text); }

RealMatrix parse_matrix(std::string_view text, const LoadOptions& options) {
  return detail::read_text(text, options);
}

}  // namespace gridkit
