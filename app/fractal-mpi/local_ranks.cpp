// mpiexec's own transports cannot be changed from inside a rank, but the
// messaging layers are chosen by each process in MPI_Init from its
// environment, the same way in every rank: settings made before it take
// effect as --mca would. The default layers probe the network devices at
// start-up, which costs more than the whole of a small run.
#include "local_ranks.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace fractal::detail {

void prefer_shared_memory() noexcept {
  const char* const size = std::getenv("OMPI_COMM_WORLD_SIZE");
  const char* const local = std::getenv("OMPI_COMM_WORLD_LOCAL_SIZE");
  if (size == nullptr || local == nullptr || std::strcmp(size, local) != 0) return;
  ::setenv("OMPI_MCA_pml", "ob1", 0);
  ::setenv("OMPI_MCA_btl", "self,vader", 0);
  // The single-copy path only speeds up large messages, which are never sent
  // here, and fails where ptrace is restricted (containers).
  ::setenv("OMPI_MCA_btl_vader_single_copy_mechanism", "none", 0);
}

int thread_share(const std::vector<cpu_set_t>& sets, std::size_t me) noexcept {
  int mine = 0;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &sets[me])) continue;
    std::size_t holders = 0;
    std::size_t before = 0;  // holders ranked before `me`
    for (std::size_t r = 0; r < sets.size(); ++r) {
      if (!CPU_ISSET(c, &sets[r])) continue;
      ++holders;
      if (r < me) ++before;
    }
    if (static_cast<std::size_t>(c) % holders == before) ++mine;
  }
  return std::max(mine, 1);
}

int local_thread_share(MPI_Comm comm) {
  MPI_Comm local = MPI_COMM_NULL;
  MPI_Comm_split_type(comm, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &local);
  int me = 0;
  int ranks = 1;
  MPI_Comm_rank(local, &me);
  MPI_Comm_size(local, &ranks);
  cpu_set_t own;
  CPU_ZERO(&own);
  if (::sched_getaffinity(0, sizeof own, &own) != 0) CPU_SET(0, &own);
  std::vector<cpu_set_t> sets(static_cast<std::size_t>(ranks));
  MPI_Allgather(&own, sizeof own, MPI_BYTE, sets.data(), sizeof own, MPI_BYTE, local);
  MPI_Comm_free(&local);
  return thread_share(sets, static_cast<std::size_t>(me));
}

}  // namespace fractal::detail
