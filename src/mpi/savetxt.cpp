// Every line of a matrix has the same length (a blank and 26 bytes per value
// less one, then the line-feed), so a rank's lines start at its first row's
// number of lines, which a prefix sum of the blocks' rows gives.
#include "gridkit/matrix_text/savetxt.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "gridkit/mpi/matrix_text.hpp"
#include "gridkit/mpi/shared_output_file.hpp"
#include "utils/internal/stop_error.hpp"

namespace gridkit::mpi {

void savetxt(MPI_Comm comm, std::string_view filename, const RealMatrix& block) {
  const long long rows = block.rows();
  const int cols = rows > 0 ? block.cols() : -1;  // -1: no say in the columns
  int widest = 0;
  int narrowest = 0;
  MPI_Allreduce(&cols, &widest, 1, MPI_INT, MPI_MAX, comm);
  const int mine = cols < 0 ? widest : cols;
  MPI_Allreduce(&mine, &narrowest, 1, MPI_INT, MPI_MIN, comm);
  const std::string name = gridkit::detail::escaped(filename);  // as the messages show it
  if (widest != narrowest) {
    agree(comm, cols >= 0 && cols != widest
                    ? "savetxt: cannot write '" + name + "': the blocks' columns differ (" +
                          std::to_string(cols) + " here, " + std::to_string(widest) + " elsewhere)"
                    : std::string(),
          error_kind::bad_argument);
  }
  long long first = 0;
  MPI_Exscan(&rows, &first, 1, MPI_LONG_LONG, MPI_SUM, comm);
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  if (rank == 0) first = 0;  // MPI_Exscan leaves rank 0's result undefined

  SharedOutputFile out(comm, "savetxt", filename);
  const int n = std::max(widest, 0);
  const std::size_t line = n == 0 ? 1 : static_cast<std::size_t>(n) * (field_width + 1) + 1;
  try {
    const std::size_t per_text = std::max<std::size_t>(1, (std::size_t{1} << 20) / line);
    std::vector<char> text(std::min<std::size_t>(per_text, static_cast<std::size_t>(rows)) * line);
    const double* const d = block.data();
    for (long long i = 0; i < rows;) {
      const long long count = std::min<long long>(static_cast<long long>(per_text), rows - i);
      char* p = text.data();
      for (long long k = i; k < i + count; ++k) {
        for (int j = 0; j < n; ++j) {
          *p++ = ' ';
          format_field(d[static_cast<std::size_t>(j) * static_cast<std::size_t>(rows) +
                         static_cast<std::size_t>(k)],
                       p);
          p += field_width;
        }
        *p++ = '\n';
      }
      if (!out.write_at(static_cast<std::uint64_t>(first + i) * line, text.data(),
                        static_cast<std::size_t>(p - text.data()))) {
        break;
      }
      i += count;
    }
  } catch (const std::bad_alloc&) {
    out.fail("cannot write '" + name + "': Cannot allocate memory");
  }
  out.commit();
}

}  // namespace gridkit::mpi
