// format_field: one value as a field of the classic matrix text layout, the
// field savetxt writes for it.
//
// Example:
//
//   char field[gridkit::field_width];
//   gridkit::format_field(-0.5, field);  // "-0.50000000000000000" and 5 blanks
//   gridkit::format_field(1e300, field);  // "  1.0000000000000001E+300"
#pragma once

#include "gridkit/constants.hpp"
#include "gridkit/export.hpp"

namespace gridkit {

// Writes x as one free-format real field of the matrix text format into
// out[0 .. field_width): rounded to 17 significant digits (to nearest), then
//   zero            "0.0000000000000000" (with "-" for -0.0), right-aligned in
//                   the first 20 characters, then 5 blanks;
//   0.1 <= |x|r < 1e17 (|x| after rounding)  fixed-point with 17 significant
//                   digits ("0." and 17 digits below 1), right-aligned in 20,
//                   then 5 blanks;
//   other finite    d.ddddddddddddddddE+ddd, right-aligned in 25;
//   +-infinity, NaN "Infinity", "-Infinity", "NaN", right-aligned in 25.
// Writes exactly field_width characters, no terminator; allocates nothing.
GRIDKIT_EXPORT void format_field(double x, char* out) noexcept;

}  // namespace gridkit
