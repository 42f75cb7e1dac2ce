// Internal: what fractal-mpi makes of ranks that share one machine.
#pragma once

#include <mpi.h>
#include <sched.h>

#include <cstddef>
#include <vector>

namespace fractal::detail {

// Before MPI_Init: where the launcher says that every rank of the job runs on
// this machine (Open MPI's OMPI_COMM_WORLD_SIZE equal to
// OMPI_COMM_WORLD_LOCAL_SIZE), has the ranks talk through shared memory alone
// (OMPI_MCA_pml=ob1, OMPI_MCA_btl=self,vader and
// OMPI_MCA_btl_vader_single_copy_mechanism=none), each setting made only
// where the environment or mpiexec's --mca gives none. Anything else (another
// MPI, a job on several machines, no launcher) is left as it is.
void prefer_shared_memory() noexcept;

// The threads this rank should start when none are asked for: the CPUs it may
// run on, each shared out among the ranks of `comm` on this machine that may
// run on it too (thread_share). Collective over `comm`.
int local_thread_share(MPI_Comm comm);

// sets[r] is the CPUs rank r may run on. CPU c, held by k of the sets, goes
// to the (c mod k)-th of its holders in rank order; returns how many go to
// rank `me`, at least 1. Ranks on CPUs of their own keep them all; ranks that
// share a machine's CPUs split them, every CPU to one rank.
int thread_share(const std::vector<cpu_set_t>& sets, std::size_t me) noexcept;

}  // namespace fractal::detail
