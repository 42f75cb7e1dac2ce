// savetxt: a matrix written as matrix text, in the classic layout (fields of
// format_field, gridkit/matrix_text/format_field.hpp) or in that of
// SaveOptions, the file complete or untouched. It ends the program at a
// failure (or throws, in throw mode).
//
// Example:
//
//   gridkit::RealMatrix m(2, 3);
//   gridkit::savetxt("m.dat", m);  // two lines of three 25-character fields
//
//   gridkit::SaveOptions csv;
//   csv.delimiter = ",";
//   csv.shortest = true;
//   gridkit::savetxt("m.csv", m, csv);  // "0.0,0.0,0.0", twice
#pragma once

#include <string_view>

#include "gridkit/export.hpp"
#include "gridkit/matrix_text/format_field.hpp"
#include "gridkit/matrix_text/save_options.hpp"
#include "gridkit/types.hpp"

namespace gridkit {

// Writes d to the file `filename` in the matrix text format: one line per row,
// each a blank, the row's fields separated by single blanks, and a line-feed;
// a row with no columns gives an empty line, a matrix with no rows an empty
// file. Trailing blanks of `filename` are not part of the name. An unset d is
// written as a matrix with no rows.
//
// The file is complete or untouched, as gridkit::OutputFile writes it
// (gridkit/utils/output_file.hpp): a regular file, or a name not yet in use,
// gets the text through a temporary file in the same directory that is
// renamed over the name only once it is whole; on any failure an earlier file
// keeps its contents and no temporary is left. A replaced file keeps its
// permission bits and, where the process may, its owner, group and extended
// attributes; other hard links to it keep the earlier text. A symbolic link is
// followed and stays a link. A file that cannot be replaced safely (no
// temporary can be made in its directory, another user's file in a sticky
// directory, a mount point) is refused before anything is written. A
// descriptor name ("/dev/stdout", "/dev/fd/N") is written through the
// descriptor, and a FIFO or a device under its name, in order; what was
// written before a failure stays written there.
//
// Formats on up to thread_count() threads (the calling one included, which
// also does all the writing) when the text is longer than about 200 KB; the
// bytes are the same for every thread count. Allocates, before any file is
// touched, a ring of at most 2 * threads + 4 text blocks of about 210 KB each and,
// per thread, 64 KB of values and a 20 KB field cache: never the whole text.
// When that memory cannot be had, or the file cannot be created, written,
// closed or renamed, stops the program with a diagnostic on standard error
// naming the file as given and the operating system's reason ("savetxt:
// cannot write 'out.dat': No space left on device"), and exit status 2. A
// name holding a NUL byte is refused so, with "the file name holds a NUL
// byte" for the reason, before any file is touched. In throw mode
// (gridkit/utils/error.hpp) the same diagnostic is thrown instead, as the
// text_file_error that write_matrix throws (kind no_memory or cannot_write)
// but with savetxt's name first; the file is then as write_matrix leaves it.
// The file is written through OutputFile (gridkit/utils/output_file.hpp).
GRIDKIT_EXPORT void savetxt(std::string_view filename, const RealMatrix& d);

// Writes d to the file `filename` as savetxt(filename, d) does (the same file
// handling, threads, memory and failures), in the layout of `options`
// (gridkit/matrix_text/save_options.hpp):
//   - a non-empty header first: its text with `comments` put before it and
//     after each of its line-feeds, then a line-feed ("a\nb" with "# " gives
//     the lines "# a" and "# b");
//   - one line per row: with shortest false, a blank, then the row's fields
//     of format_field separated by `delimiter`; with shortest true, the
//     row's values separated by `delimiter`, nothing before the first, each
//     the shortest text that reads back to the same double, laid out as
//     Python's repr lays it out: fixed-point for magnitudes from 1e-4 up to
//     below 1e16 and for zero, a whole value keeping ".0" ("1.5", "2.0",
//     "-0.0", "0.0001"), scientific with a signed exponent of at least two
//     digits otherwise ("1e+16", "3.3935263963869905e+19", "1e-05"), and
//     infinities and NaN written "Infinity", "-Infinity" and "NaN" (every
//     value thus reads as a float in numpy, pandas and R); then a
//     line-feed. A row
//     with no columns gives an empty line; an unset d is a matrix with no
//     rows;
//   - a non-empty footer last, as the header.
// With the default options the bytes are exactly those of savetxt(filename,
// d). The delimiter may be any text, empty included; the header, footer and
// comments are written as they are. Each text block is longer than the
// classic one by the delimiter's length beyond one byte per field; the header
// and footer texts are made whole before the file is touched.
GRIDKIT_EXPORT void savetxt(std::string_view filename, const RealMatrix& d,
                            const SaveOptions& options);

}  // namespace gridkit
