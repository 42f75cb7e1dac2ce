// Internal: the text of an MPI error code.
#pragma once

#include <mpi.h>

#include <string>

namespace gridkit::mpi::detail {

inline std::string mpi_reason(int code) {
  char text[MPI_MAX_ERROR_STRING];
  int length = 0;
  if (MPI_Error_string(code, text, &length) != MPI_SUCCESS) {
    return "MPI error " + std::to_string(code);
  }
  return {text, static_cast<std::size_t>(length)};
}

}  // namespace gridkit::mpi::detail
