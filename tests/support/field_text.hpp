// Test support: the matrix text of a matrix, built field by field with
// format_field, as the oracle for whatever writes whole texts.
#pragma once

#include <string>

#include "gridkit/constants.hpp"
#include "gridkit/matrix_text/savetxt.hpp"
#include "gridkit/types.hpp"

namespace gridkit::test {

inline std::string text_by_fields(const RealMatrix& m) {
  std::string text;
  char field[field_width];
  for (int i = 1; i <= m.rows(); ++i) {
    for (int j = 1; j <= m.cols(); ++j) {
      format_field(m(i, j), field);
      text += ' ';
      text.append(field, sizeof field);
    }
    text += '\n';
  }
  return text;
}

}  // namespace gridkit::test
