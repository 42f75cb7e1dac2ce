// read_npy: a matrix from a NumPy .npy file, the binary companion of
// read_matrix (gridkit/matrix_text/read_matrix.hpp).
//
// It reads what write_npy (write_npy.hpp) and numpy.save write for a
// two-dimensional array of doubles: .npy version 1.0, 2.0 or 3.0, values
// '<f8' or '>f8', C order or Fortran order. Element (i, j) of the result is
// the array's [i - 1, j - 1], to the bit (NaN payloads included).
//
// Example:
//
//   try {
//     const gridkit::RealMatrix m = gridkit::read_npy("fractal_ft.npy");
//     std::printf("%d x %d\n", m.rows(), m.cols());  // the array's shape
//   } catch (const gridkit::text_file_error& e) {
//     // A file of np.int32 values: e.kind() == bad_npy, e.text() == "'<i4'",
//     // e.what() == "read_npy: 'fractal_ft.npy': the values are '<i4', not
//     // doubles ('<f8' or '>f8')".
//     std::cerr << e.what() << "\n";
//   }
#pragma once

#include <string_view>

#include "gridkit/export.hpp"
#include "gridkit/types.hpp"
#include "gridkit/utils/text_file_error.hpp"

namespace gridkit {

// The .npy file `path` (the name exactly as given) as a matrix of its
// shape's rows and columns, set (0 x n for an array without rows).
//
// Reads by pread(2) alone: the header (at most 64 KiB), then the values into
// the matrix, in blocks of at most 1 MiB for C order; no other memory, and
// nothing is allocated before the header has been checked against the
// file's length, so no header, however damaged, makes it allocate more than
// its file holds. The file must be one whose end lseek(2) finds (a regular
// file or a block device; a pipe fails as cannot_read).
//
// Throws text_file_error, what() being "read_npy: '<name>': <what is
// wrong>" ("read_npy: cannot open '<name>': <reason>" for an open that
// fails), path() the name:
//   cannot_read      the file cannot be opened or read (os_error() the
//                    reason), or its name holds a NUL byte;
//   bad_npy          no .npy magic; a version other than 1.0, 2.0 or 3.0
//                    (text() "version 4.0"); a header longer than 64 KiB or
//                    one that is no dictionary of 'descr', 'fortran_order'
//                    and 'shape' (the byte named); values other than '<f8'
//                    or '>f8' (text() the type as written, "'<i4'", or "a
//                    structured type"); a shape of other than two dimensions
//                    (text() "3 dimensions"); bytes after the values;
//   shape_too_large  a dimension beyond the int range of RealMatrix (text()
//                    the shape);
//   truncated        the file ends inside its preamble, header or values;
//   no_memory        the matrix cannot be had (os_error() ENOMEM).
// They come in that order of reading: a file is refused by the first fault
// met, and nothing is allocated when it throws.
[[nodiscard]] GRIDKIT_EXPORT RealMatrix read_npy(std::string_view path);

}  // namespace gridkit
