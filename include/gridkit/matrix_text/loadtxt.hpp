// loadtxt: the classic read of a matrix text file into a matrix that it
// creates, and the read of a table by the rules of LoadOptions. Either ends
// the program at a failure (or throws, in throw mode).
//
// Example:
//
//   gridkit::RealMatrix d;  // unset: loadtxt creates it, shaped from the file
//   gridkit::loadtxt("fractal_ft.dat", d);
//
//   gridkit::LoadOptions csv;
//   csv.delimiter = ',';
//   csv.skiprows = 1;  // a header line
//   gridkit::RealMatrix t;
//   gridkit::loadtxt("table.csv", t, csv);
#pragma once

#include <string_view>

#include "gridkit/export.hpp"
#include "gridkit/matrix_text/load_options.hpp"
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
// conversion is correctly rounded for mantissas and exponents of any length,
// magnitudes beyond the double range give a signed infinity or zero, and it
// does not depend on the locale. A carriage return before a line-feed and a
// missing final line-feed are accepted. An empty file gives a set 0 x 0
// matrix. A UTF-8 byte-order mark (the bytes EF BB BF) that starts the file,
// as spreadsheet programs write it, is passed over: the text is what follows.
//
// Two kinds of damage are read errors, wherever the rules above would have
// stopped reading:
//   a NUL byte anywhere in the file: it is no text (reported on the line of
//     the first one, unless a value that cannot be read comes before it).
//     The read ends at it: nothing after it is read, and one on the first
//     line is reported before the shape is known, so that a device or pipe
//     that never ends, or a huge sparse file, is refused at once;
//   a truncated file: at least two lines, every line but the last exactly as
//     long as savetxt writes them for the column count (26 bytes per column,
//     then the line-feed), and a last line shorter than that without a
//     line-feed, as a write cut short leaves it (reported on the last line,
//     unless an earlier line has a read error).
// Any other file keeps the rules above, a short last line included.
//
// A regular file is read in chunks on up to gridkit::thread_count() threads
// (the calling one included; a small file only on the calling thread); the
// result and every diagnostic are the same for every thread count. A pipe,
// FIFO or device is read once, sequentially.
//
// Allocates d's storage and, per thread, a bounded read buffer, a small
// block of rows and a 64 KB cache of the values of fields already read; the file is never held whole. For a pipe, FIFO or device,
// which cannot be read twice, the rows are held until the shape is known
// (about twice d at the end) and the first line is held whole. d is never
// created larger than the file can fill: a shape asking for more values than
// the file's bytes can hold gives the read error of the fill at once.
//
// Every failure stops the program with a diagnostic on standard error and a
// non-zero exit status (d is left as it was):
//   the file cannot be opened or read: names the file and the OS reason (a
//     name holding a NUL byte is refused so, before anything is opened; a
//     regular file whose size or modification time at the end of the read
//     is not what it was at the start, "the file changed while it was
//     read", whatever the read found);
//   d already set: "At line 230 of file utils", then "Attempting to allocate
//     already allocated variable 'd'";
//   rows x columns x 8 bytes beyond a signed 64-bit count: "Integer overflow
//     when calculating the amount of memory to allocate";
//   rows or columns beyond the int range of RealMatrix: says so;
//   no memory for d: "In file 'utils', around line 231", the OS reason and
//     "Error allocating N bytes";
//   a value that cannot be read, or the file ends inside a row: names the
//     file, the line, the row and column, and the offending text (its first
//     40 bytes; a longer one is marked cut with "..." and its length in
//     bytes);
//   a NUL byte, or a truncated file: names the file and the line, and says
//     which.
// Diagnostics show bytes of the name and of the file that are no printable
// ASCII as \xHH (fatal_diagnostic).
// They come in that order of precedence, except that the read error of a
// shape the file cannot fill comes before the lack of memory.
//
// In throw mode (gridkit/utils/error.hpp) the failure is thrown instead, d
// left as it was and every thread of the call ended: d already set as
// gridkit::error of kind already_set, "loadtxt: Attempting to allocate
// already allocated variable 'd'"; every other failure as the
// text_file_error of read_matrix (gridkit/matrix_text/read_matrix.hpp) with
// loadtxt's name first, what() the diagnostic above ("loadtxt: cannot open
// 'a.txt': No such file or directory"), except that no memory for d gives
// "loadtxt: '<name>' holds R x C values" and "Error allocating N bytes: <OS
// reason>" without the location line.
GRIDKIT_EXPORT void loadtxt(std::string_view filename, RealMatrix& d);

// Reads the table in the file `filename` by the rules of `options`
// (gridkit/matrix_text/load_options.hpp; trailing blanks of the field are
// not part of the name) into d, which must be unset on entry and is set on
// return. The lines of the file are numbered from 1, after a byte-order mark
// that starts the file (passed over as loadtxt(filename, d) does):
//   - the first options.skiprows lines are passed over whatever they hold;
//   - on every later line a carriage return right before its line-feed (or
//     before the end of the file) is dropped, and so is the text from the
//     first occurrence of options.comments on (an empty marker marks nothing);
//   - a line with anything but blanks and tabs left is a row; the others are
//     passed over;
//   - a row's fields: with delimiter '\0' the runs of characters other than
//     blank and tab; otherwise the texts between delimiters (a row with k
//     delimiters has k + 1 fields), each with the blanks and tabs around it
//     trimmed. A delimiter that is a blank or a tab therefore makes every one
//     of them a separator;
//   - the first row's field count is the table's; every row must have it;
//   - options.usecols picks the result's columns, by field number (from 1,
//     or from -1 for the first row's last field), in its order; a field may
//     be picked more than once. Empty: every field, in order;
//   - at most options.max_rows rows are read (-1: all); what follows the
//     last row read does not matter;
//   - a NUL byte on a line that is read (a skipped line, a comment or a
//     blank line included) makes the file no text: the read ends at the
//     first one, nothing after it is read, and one before the first row is
//     reported before the shape is known, so that a device or pipe that
//     never ends, or a huge sparse file, is refused at once.
// d gets one row per row read and one column per column picked; no rows give
// a set 0 x 0 matrix. Fields that are picked are converted as loadtxt(
// filename, d) converts a value (signs, E or D exponents, Infinity, Inf and
// NaN in any case, correctly rounded whatever the length); the other fields
// may hold any text but must not be empty.
//
// Reads a regular file in chunks on up to gridkit::thread_count() threads, as
// loadtxt(filename, d) does; the result and every diagnostic are the same for
// every thread count. A pipe, FIFO or device is read once, sequentially, and
// its rows are held as loadtxt(filename, d) holds them (about twice d at the
// end). Allocates d's storage and, per thread, a read
// buffer that grows to hold the longest line (twice its length at most) and a
// small block of rows.
//
// Every failure stops the program with a diagnostic on standard error and a
// non-zero exit status, d being left as it was. They come in this order:
//   an option out of range (skiprows below 0, max_rows below -1, a usecols
//     number 0, a delimiter or marker holding a line end): names the
//     file and the option;
//   the file cannot be opened; d already set; the file cannot be read: as
//     loadtxt(filename, d);
//   a usecols number beyond the first row's field count (either way): names
//     the file, the first row's line, the column and the field count;
//   rows beyond the int range of RealMatrix, and no memory for d: as
//     loadtxt(filename, d);
//   the first faulty row in file order, naming the file, its line and the
//     column (field number): a field that is not a number (with its text,
//     shown as loadtxt(filename, d) shows it),
//     an empty field, or a field count other than the first row's (with both
//     counts and the first row's line); or the first line holding a NUL
//     byte, whatever else that line holds, naming the file and the line.
// On a pipe, FIFO or device the first faulty row is reported as soon as it
// is read, before the shape checks. In throw mode they are thrown as
// loadtxt(filename, d) throws them, d left as it was.
GRIDKIT_EXPORT void loadtxt(std::string_view filename, RealMatrix& d, const LoadOptions& options);

}  // namespace gridkit
