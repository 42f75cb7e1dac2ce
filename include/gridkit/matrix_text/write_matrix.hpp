// write_matrix: the matrix text writer that reports its failures as
// gridkit::text_file_error instead of ending the process.
//
// It writes what savetxt writes (gridkit/matrix_text/savetxt.hpp), byte for
// byte, with the same file handling (complete or untouched), threads and
// memory, and throws in either failure mode (gridkit/utils/error.hpp);
// savetxt itself is a wrapper that makes the same write under its own name
// and, in stop mode, ends the process with the error's what().
//
// Example:
//
//   gridkit::RealMatrix m(2, 3);
//   try {
//     gridkit::write_matrix("out.dat", m);
//   } catch (const gridkit::text_file_error& e) {
//     // e.kind() == cannot_write; "out.dat" keeps what it held, and no
//     // temporary file is left beside it.
//     std::cerr << e.what() << "\n";
//   }
#pragma once

#include <string_view>

#include "gridkit/export.hpp"
#include "gridkit/matrix_text/savetxt.hpp"
#include "gridkit/types.hpp"
#include "gridkit/utils/text_file_error.hpp"

namespace gridkit {

// Writes d to the file `path` (the name exactly as given: no blanks are
// trimmed) as savetxt(filename, d) does.
//
// Throws text_file_error, what() naming the call ("write_matrix: cannot
// write 'out.dat': No space left on device"), path() the name and os_error()
// the reason:
//   cannot_write  the file cannot be created, written, closed or renamed
//                 over the name, or the name holds a NUL byte;
//   no_memory     the text blocks cannot be had (before any file is touched).
// When it throws, the name keeps its earlier file (or none) unless the file
// is written in place (a FIFO, a device, a file in a directory that may not be
// written: see savetxt), no temporary is left, and every thread started for
// the call has ended.
//
// The file is an OutputFile (gridkit/utils/output_file.hpp) opened with
// std::nothrow: its errno results (open_error(), write(), commit(std::nothrow,
// ...)) become the error thrown here.
GRIDKIT_EXPORT void write_matrix(std::string_view path, const RealMatrix& d);

// Writes d as savetxt(filename, d, options) does, throwing as above.
GRIDKIT_EXPORT void write_matrix(std::string_view path, const RealMatrix& d,
                                 const SaveOptions& options);

}  // namespace gridkit
