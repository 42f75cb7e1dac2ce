// write_npy: a matrix as a NumPy .npy file, the binary companion of
// write_matrix (gridkit/matrix_text/write_matrix.hpp).
//
// The file is .npy version 1.0 of little-endian doubles ('<f8') in C order,
// shape (rows, cols): row i of the array is row i of the matrix, and each
// value is its double's eight bytes, unrounded. numpy.load reads it at once;
// read_npy (read_npy.hpp) reads it back to the same bits.
//
// Example:
//
//   gridkit::RealMatrix m(2, 3);
//   m(1, 2) = 0.5;
//   try {
//     gridkit::write_npy("m.npy", m);  // np.load("m.npy")[0, 1] == 0.5
//   } catch (const gridkit::text_file_error& e) {
//     // e.kind() == cannot_write: "m.npy" keeps what it held.
//     std::cerr << e.what() << "\n";
//   }
//
//   // A writer that streams the rows itself puts the header first, then
//   // value k of the rows' order (row by row) at byte npy_header_bytes + 8k.
//   const std::string head = gridkit::npy_header(1000, 1000);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gridkit/export.hpp"
#include "gridkit/types.hpp"
#include "gridkit/utils/output_file.hpp"
#include "gridkit/utils/text_file_error.hpp"

namespace gridkit {

// The length of npy_header's header, the same for every shape (the
// dictionary padded with blanks), so that a value's offset never depends on
// the shape's digits.
inline constexpr std::size_t npy_header_bytes = 128;

// The header that write_npy puts before the values of a `rows` x `cols`
// matrix: npy_header_bytes bytes, "\x93NUMPY", version 1.0, and the
// dictionary "{'descr': '<f8', 'fortran_order': False, 'shape': (rows,
// cols), }" padded with blanks to end in a line-feed. Any 64-bit shape fits.
// Allocates the text; throws std::bad_alloc when it cannot be had.
[[nodiscard]] GRIDKIT_EXPORT std::string npy_header(std::uint64_t rows, std::uint64_t cols);

// Writes m (an unset matrix as shape (0, 0)) to the file `path`, the name
// exactly as given, as above: npy_header_bytes + 8 x rows x cols bytes. The
// file is an OutputFile (gridkit/utils/output_file.hpp) with `options`
// (options.sync for a durable file; "-" for standard output with
// options.dash_is_stdout): complete or untouched, written in order.
//
// Throws text_file_error:
//   cannot_write  the file cannot be created, written, closed or renamed
//                 over the name (os_error() the reason), its what() as
//                 "write_npy: cannot write 'm.npy': No space left on device";
//   no_memory     its buffer (at most 1 MiB) cannot be had, before any file
//                 is touched.
// When it throws, the name keeps its earlier file (or none), except where
// the file is written in place (a FIFO, a device), and no temporary is left.
GRIDKIT_EXPORT void write_npy(std::string_view path, const RealMatrix& m,
                              const OutputOptions& options = {});

}  // namespace gridkit
