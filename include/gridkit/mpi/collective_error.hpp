// The failure of a collective call of gridkit's MPI component, the same on
// every rank: a gridkit::error (gridkit/utils/error.hpp), thrown in either
// failure mode.
//
// Example:
//
//   int rank = 0;
//   MPI_Comm_rank(MPI_COMM_WORLD, &rank);
//   const gridkit::RealMatrix block(2, 3);  // this rank's rows
//   try {
//     gridkit::mpi::savetxt(MPI_COMM_WORLD, "m.dat", block);
//   } catch (const gridkit::mpi::collective_error& e) {
//     if (e.origin() == rank) std::fprintf(stderr, "%s\n", e.what());
//   }
#pragma once

#include <string>

#include "gridkit/utils/error.hpp"

namespace gridkit::mpi {

// Thrown by every rank of a collective call that failed on one or more of
// them. what() and kind() are the message and kind of the lowest failing
// rank, which origin() names, so that the program can have that rank alone
// report it.
class collective_error : public error {
 public:
  collective_error(error_kind kind, const std::string& message, int origin)
      : error(kind, message), origin_(origin) {}
  [[nodiscard]] int origin() const noexcept { return origin_; }

 private:
  int origin_;
};

}  // namespace gridkit::mpi
