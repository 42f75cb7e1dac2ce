#include "gridkit/types.hpp"

#include <sys/mman.h>

#include <cstdint>

#include "gridkit/utils/stop_error.hpp"

namespace gridkit {
namespace {

constexpr std::size_t huge_page = std::size_t{1} << 21;
constexpr std::size_t large_bytes = std::size_t{1} << 22;

// n zero elements in v. Storage of 4 MiB and more is advised onto transparent
// huge pages before the zeroing first touches it, where the system allows:
// faulting megabytes in 4 KiB pages costs more than filling them. The advice
// covers the 2 MiB-aligned part of the block and changes no value.
void zero_fill(std::vector<double>& v, std::size_t n) {
  if (n * sizeof(double) >= large_bytes) {
    v.reserve(n);
    char* const begin = reinterpret_cast<char*>(v.data());
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(begin);
    const std::size_t lead = (huge_page - at % huge_page) % huge_page;
    const std::size_t bytes = n * sizeof(double);
    if (bytes > lead) {
      const std::size_t span = (bytes - lead) / huge_page * huge_page;
      if (span > 0) ::madvise(begin + lead, span, MADV_HUGEPAGE);  // advice only
    }
  }
  v.resize(n);
}

}  // namespace

RealVector::RealVector(int n) : set_(true) {
  if (n < 0) stop_error("RealVector: n >= 0 required");
  zero_fill(v_, static_cast<std::size_t>(n));
}

RealMatrix::RealMatrix(int rows, int cols) : rows_(rows), cols_(cols), set_(true) {
  if (rows < 0 || cols < 0) stop_error("RealMatrix: rows >= 0 and cols >= 0 required");
  zero_fill(v_, static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
}

}  // namespace gridkit
