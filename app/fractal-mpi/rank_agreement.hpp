// Internal: fractal-mpi's ranks agreeing on what they were told before any of
// them starts the work.
#pragma once

#include <mpi.h>

#include <string>

#include "options.hpp"

namespace fractal::detail {

// Collective: the lowest rank of `comm` for which `mine` is true, or -1 when
// it is true on none.
int lowest_rank_with(MPI_Comm comm, bool mine);

// Collective: empty when every rank of `comm` parsed the options that rank 0
// parsed (the action, --png and every field of the run's config; --threads
// is each rank's own), else the same sentence on every rank naming the first
// option that differs and the lowest rank that differs in it, as "the ranks
// were given different options: '--size' on rank 1 is not rank 0's".
// Rank 0 sends its options to every rank, about 100 bytes and the file
// names.
std::string options_disagreement(MPI_Comm comm, const CommandLine& line);

}  // namespace fractal::detail
