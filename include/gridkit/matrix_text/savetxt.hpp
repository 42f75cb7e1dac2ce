#pragma once

#include <string_view>

#include "gridkit/constants.hpp"
#include "gridkit/export.hpp"
#include "gridkit/types.hpp"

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

// Writes d to the file `filename` in the matrix text format: one line per row,
// each a blank, the row's fields separated by single blanks, and a line-feed;
// a row with no columns gives an empty line, a matrix with no rows an empty
// file. An existing file is replaced. Trailing blanks of `filename` are not
// part of the name. An unset d is written as a matrix with no rows.
//
// Allocates one line of text, before the file is opened. When that memory
// cannot be had, or the file cannot be created, written or closed, stops the
// program with a diagnostic on standard error naming the file and the reason
// and a non-zero exit status (whatever was written stays in the file).
GRIDKIT_EXPORT void savetxt(std::string_view filename, const RealMatrix& d);

}  // namespace gridkit
