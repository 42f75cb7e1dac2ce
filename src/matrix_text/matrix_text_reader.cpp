/*
 * Reads classic-format matrix text from a descriptor or a described input through one common path,
 * and gives the shape check and matrix creation that report failure as a status, not an exception.
 */
#include "matrix_text/internal/matrix_text_reader.hpp"

#include <climits>
#include <exception>

#include "matrix_text/internal/chunked_reader.hpp"
#include "matrix_text/internal/classic_format.hpp"

namespace gridkit::detail {

MatrixTextRead::Status shape_status(const RealMatrix& d, std::int64_t rows,
                                    std::int64_t cols) noexcept {
  if (d.is_set()) return MatrixTextRead::Status::already_set;
  std::int64_t count = 0;
  std::int64_t bytes = 0;
  // The byte size can overflow where the count does not: 2^31 rows by 2^30 columns make 2^61
  // values, but 2^64 bytes.
  if (__builtin_mul_overflow(rows, cols, &count) || __builtin_mul_overflow(count, 8, &bytes)) {
    return MatrixTextRead::Status::count_overflow;
  }
  if (rows > INT_MAX || cols > INT_MAX) return MatrixTextRead::Status::beyond_int;
  return MatrixTextRead::Status::ok;
}

// Call only with a shape that shape_status passed, or the casts to int may change it. If
// construction throws, m keeps its old value.
MatrixTextRead::Status create_matrix(RealMatrix& m, std::int64_t rows, std::int64_t cols) noexcept {
  try {
    m = RealMatrix(static_cast<int>(rows), static_cast<int>(cols));
  } catch (const std::exception&) {  // bad_alloc, or a length the vector refuses
    return MatrixTextRead::Status::no_memory;
  }
  return MatrixTextRead::Status::ok;
}

MatrixTextRead read_matrix_text(int fd, RealMatrix& d, const MatrixTextTuning& tuning) {
  return read_descriptor(fd, [&](const Input& in) { return read_matrix_text(in, d, tuning); });
}

MatrixTextRead read_matrix_text(const Input& in, RealMatrix& d, const MatrixTextTuning& tuning) {
  ClassicFormat format(in);
  return read_text(in, d, format, tuning);
}

}  // namespace gridkit::detail
