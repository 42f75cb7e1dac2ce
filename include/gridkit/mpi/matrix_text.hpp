// Matrix text files of a matrix distributed over the ranks of a communicator
// by blocks of rows: one file, in the layout savetxt writes.
//
// Example:
//   // Each rank holds rows [first, first + block.rows()) of the matrix, the
//   // blocks in rank order.
//   gridkit::mpi::savetxt(MPI_COMM_WORLD, "m.dat", block);
//   gridkit::mpi::RowBlock mine = gridkit::mpi::loadtxt(MPI_COMM_WORLD, "m.dat");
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

// Collective: reads the matrix text file `filename`, in which every row is
// one line of values separated by blanks or tabs (the layout savetxt writes;
// lines of white space only are passed over, a value is what strtod reads,
// with D also taken for the exponent's E). The columns are the values of the
// first line. The file's bytes are cut into one range per rank, in rank
// order; a rank gets the rows whose lines start in its range, reading its
// range, the byte before it and the rest of its last line, nothing else. A
// first line without values gives every rank a 0 x 0 matrix. Throws
// collective_error on every rank when the file cannot be opened or read, or
// a line holds another number of values than the first or a word that is
// no number ("loadtxt: '<name>' line N: ..."); then no rank keeps a result.
RowBlock loadtxt(MPI_Comm comm, std::string_view filename);

}  // namespace gridkit::mpi
