// Matrix text files of a matrix distributed over the ranks of a communicator
// by blocks of rows: one file, in the layout savetxt writes.
//
// Example:
//
//   // Each rank holds some rows of the matrix, the blocks in rank order.
//   const gridkit::RealMatrix block(2, 3);
//   gridkit::mpi::savetxt(MPI_COMM_WORLD, "m.dat", block);
//   const gridkit::mpi::RowBlock mine = gridkit::mpi::loadtxt(MPI_COMM_WORLD, "m.dat");
//   // mine.rows holds rows mine.first_row + 1 ... of mine.total_rows
#pragma once

#include <mpi.h>

#include <cstdint>
#include <string_view>

#include "gridkit/types.hpp"

namespace gridkit::mpi {

// Collective: writes the matrix whose rows are the ranks' blocks, rank 0's
// first, to `filename`, with the bytes gridkit::savetxt gives for the whole
// matrix. Every rank passes the same name; a block may have no rows (or be
// unset), and the blocks with rows must agree on their columns. Each rank
// writes its own lines at their offsets with MPI-IO (every line of a matrix
// has the same length), through SharedOutputFile: the file is complete or
// untouched. Allocates per rank a text of about 1 MB, or one line when a line
// is longer. Throws collective_error on every rank when any rank fails
// ("savetxt: ..." naming the file), or when the columns differ.
void savetxt(MPI_Comm comm, std::string_view filename, const RealMatrix& block);

// A rank's rows of a matrix text file: rows first_row + 1 ... first_row +
// rows.rows() (from 1) of the file's total_rows.
struct RowBlock {
  RealMatrix rows;
  std::int64_t first_row = 0;
  std::int64_t total_rows = 0;
};

// Collective: reads the matrix text file `filename`, one row per line (the
// layout savetxt writes), by the rules of gridkit::read_matrix(filename,
// LoadOptions{}): lines of blanks and tabs only are passed over, a carriage
// return before a line-feed is dropped, values are separated by runs of
// blanks and tabs and converted as gridkit::read_matrix converts them (signs,
// E or D exponents, Infinity, Inf and NaN in any case, correctly rounded
// whatever their length; nothing else, a hexadecimal value neither). The
// columns are the values of the file's first line (after a byte-order mark
// that starts the file) and every row must have them; unlike read_matrix, a
// first line without values gives every rank a 0 x 0 matrix, whatever
// follows. The file's bytes are cut into one range per rank, in rank order;
// a rank gets the rows whose lines start in its range, reading its range,
// the byte before it and the rest of its last line, nothing else, and
// converts them with gridkit::parse_matrix, on up to gridkit::thread_count()
// threads. Allocates per rank the text of its lines, the matrix of their
// values and the result.
//
// Throws collective_error on every rank when any rank fails; then no rank
// keeps a result. what() is the first failure of the lowest failing rank, so
// the first faulty line of the file when every rank could read its range:
//   "loadtxt: cannot open '<name>': <reason>"
//   "loadtxt: cannot read '<name>': <reason>" (a lack of memory too; a
//       name that is no regular file, such as a FIFO or a device, "no
//       regular file (the ranks read their parts of it at offsets)",
//       before anything is opened)
//   "loadtxt: cannot read '<name>': the file changed while it was read"
//       when the size or modification time of the file on any rank, before
//       the read or after it, is not what rank 0 saw before, whatever the
//       read found
//   "loadtxt: '<name>' line N: cannot read '<value>' as a number (value C)"
//       for the C-th value of line N, shown as text_file_error::text() shows
//       it; a value over 40 bytes is cut, then marked "'<value>'... (L bytes)"
//   "loadtxt: '<name>' line N: K values expected, F found"
// N being the line in the file (from 1), K the first line's value count. A
// first line of more values than a matrix has columns, or more rows on a
// rank than a matrix has, is refused too.
RowBlock loadtxt(MPI_Comm comm, std::string_view filename);

}  // namespace gridkit::mpi
