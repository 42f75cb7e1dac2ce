#pragma once

#include <string_view>

#include "gridkit/export.hpp"
#include "gridkit/types.hpp"

namespace gridkit {

// Reads the matrix text file `filename` (trailing blanks of the field are not
// part of the name) into d, which must be unset on entry and is set on return
// with a shape taken from the file itself:
//   columns  the number of words on the first line, words being separated by
//            blanks and tabs only (a comma does not separate words here);
//   rows     the number of successive one-value reads that succeed from the
//            start of the file: blank lines are passed over, and the first
//            line that does not start with a number ends the count (a header
//            line gives 0 rows).
// Row i is then read from the next line on: values are separated by blanks,
// tabs, a comma with optional blanks, or a line end; a row with too few values
// on its line continues on the next one, and the rest of a row's last line is
// ignored. A value is a decimal real with optional sign, point and exponent
// (E, e, D or d), or Infinity, Inf or NaN in any case, optionally signed;
// parsing is correctly rounded and does not depend on the locale. A carriage
// return before a line-feed and a missing final line-feed are accepted. An
// empty file gives a set 0 x 0 matrix.
//
// Allocates d's storage and, while reading, one copy of the file. Every
// failure stops the program with a diagnostic on standard error and a non-zero
// exit status:
//   the file cannot be opened or read: names the file and the OS reason;
//   d already set: "At line 230 of file utils", then "Attempting to allocate
//     already allocated variable 'd'";
//   rows x columns x 8 bytes beyond a signed 64-bit count: "Integer overflow
//     when calculating the amount of memory to allocate";
//   rows or columns beyond the int range of RealMatrix: says so;
//   no memory for d: "In file 'utils', around line 231", the OS reason and
//     "Error allocating N bytes";
//   a value that cannot be read, or the file ends inside a row: names the
//     file, the line, the row and column, and the offending text.
GRIDKIT_EXPORT void loadtxt(std::string_view filename, RealMatrix& d);

}  // namespace gridkit
