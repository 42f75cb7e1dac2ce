// The failure of a collective call of gridkit's MPI component, the same on
// every rank.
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

#include <stdexcept>
#include <string>

namespace gridkit::mpi {

// Thrown by every rank of a collective call that failed on one or more of
// them. what() is the message of the lowest failing rank, which origin()
// names, so that the program can have that rank alone report it.
class collective_error : public std::runtime_error {
 public:
  collective_error(const std::string& message, int origin)
      : std::runtime_error(message), origin_(origin) {}
  [[nodiscard]] int origin() const noexcept { return origin_; }

 private:
  int origin_;
};

}  // namespace gridkit::mpi
