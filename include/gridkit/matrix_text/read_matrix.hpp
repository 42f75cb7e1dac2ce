// read_matrix and parse_matrix: the matrix text reader that reports its
// failures as gridkit::text_file_error instead of ending the process.
//
// They read what loadtxt reads, by the same rules (gridkit/matrix_text/
// loadtxt.hpp): read_matrix(path) and parse_matrix(text) as loadtxt(filename,
// d) does, the overloads with LoadOptions as loadtxt(filename, d, options)
// does, with the same threads, memory bounds, results and precedence of
// failures. They throw in either failure mode (gridkit/utils/error.hpp).
// loadtxt itself is a wrapper that makes the same read under its own name
// and, in stop mode, ends the process with the error's what().
//
// Example:
//
//   gridkit::RealMatrix m = gridkit::read_matrix("fractal_ft.dat");
//
//   gridkit::LoadOptions csv;
//   csv.delimiter = ',';
//   csv.skiprows = 1;
//   gridkit::RealMatrix t = gridkit::parse_matrix("x,y\n1,2\n3,4\n", csv);  // 2 x 2
//
//   try {
//     (void)gridkit::parse_matrix(" 1 2\n 3 x\n");
//   } catch (const gridkit::text_file_error& e) {
//     // e.kind() == not_a_number, e.line() == 2, e.column() == 2, e.text() == "x"
//   }
#pragma once

#include <string_view>

#include "gridkit/export.hpp"
#include "gridkit/matrix_text/loadtxt.hpp"
#include "gridkit/types.hpp"
#include "gridkit/utils/text_file_error.hpp"

namespace gridkit {

// The matrix text file `path` (the name exactly as given: no blanks are
// trimmed) read by loadtxt's classic rules; returns the matrix, set (0 x 0
// for an empty file).
//
// Throws text_file_error, what() being loadtxt's diagnostic with the call's
// name first ("read_matrix: cannot open 'a.txt': No such file or
// directory"), path() the name:
//   cannot_read      the file cannot be opened or read (os_error()), or its
//                    name holds a NUL byte;
//   shape_too_large  rows x columns beyond a 64-bit byte count or the int
//                    range of RealMatrix;
//   no_memory        the matrix or a read buffer cannot be had (os_error() is
//                    ENOMEM; for the matrix, what() gives the shape and
//                    "Error allocating N bytes" without loadtxt's location
//                    line): a shape that cannot be had never throws
//                    std::bad_alloc;
//   not_a_number, ends_inside_row  a value of a row cannot be read (line(),
//                    column(), text());
//   nul_byte, truncated  the damage of loadtxt's documentation (line()).
// They come in loadtxt's order. When it throws, every thread started for the
// call has ended and nothing is allocated any more.
[[nodiscard]] GRIDKIT_EXPORT RealMatrix read_matrix(std::string_view path);

// The table in the file `path` (exactly as given) read by the table rules of
// `options`. Throws as read_matrix(path) does, and in loadtxt's order for
// tables:
//   bad_option   an option out of range, before the file is opened; or a
//                usecols number beyond the first row's field count (line()
//                the first row's, column() the number);
//   not_a_number a picked field that is not a number (text()), or an empty
//                field (text() empty);
//   field_count  a row with another field count than the first row's;
//   nul_byte     a line holding a NUL byte (line(); column() 0).
[[nodiscard]] GRIDKIT_EXPORT RealMatrix read_matrix(std::string_view path,
                                                    const LoadOptions& options);

// The text `text` read as read_matrix(path) reads a file: the same rules,
// results and errors, lines numbered from the text's first. path() is empty,
// what() begins with "parse_matrix: " and names the text "<text>". The text
// is read in place, on up to thread_count() threads when it is large.
[[nodiscard]] GRIDKIT_EXPORT RealMatrix parse_matrix(std::string_view text);

// The same with the table rules of `options`.
[[nodiscard]] GRIDKIT_EXPORT RealMatrix parse_matrix(std::string_view text,
                                                     const LoadOptions& options);

}  // namespace gridkit
