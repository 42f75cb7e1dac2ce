// fractal's run on the ranks of an MPI communicator.
#pragma once

#include <mpi.h>

#include "run.hpp"

namespace fractal {

// Collective: the picture of fractal::run(config), the same bytes, computed
// by every rank of `comm` on gridkit::thread_count() threads each (at most
// threads_per_cpu per CPU). The tiles of 4096 points are dealt round-robin,
// tile t to rank t mod ranks, so that the interior's dear rows spread over
// every rank. Each rank writes its tiles' text (or .npy values, with
// config.format npy; rank 0 the header, of a fixed length) at their offsets
// into one temporary (gridkit::mpi::SharedOutputFile) that replaces config.output only
// once every rank has succeeded; then rank 0 writes config.coord.
//
// Without config.quiet, rank 0 decides each round's length, writes its
// "Iteration n" lines and then tells the others, so that each line is out
// before any rank starts iteration n; " Saving..." follows the work. With
// config.progress rank 0 draws a bar of its own share of the points. Rank 0
// alone checks the free space (as fractal does) and writes to standard
// output. Both files must be regular files (or new names): "-" and any name
// of a FIFO or a device are refused.
//
// Returns the exit status: 0 on every rank after success. A rank that fails
// (memory, a write) writes its one-line message on standard error and
// returns 2; the other ranks return 1, the earlier file is left whole and
// the temporary is removed. A picture or a file refused up front (before
// any work: fractal's checks of both names, rank 0's) gives 2 on every
// rank, with the message from rank 0.
int run_distributed(MPI_Comm comm, const RunConfig& config);

}  // namespace fractal
