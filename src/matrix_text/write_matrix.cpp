/*
 * Both overloads write a matrix as text through savetxt_blocks, passing the same block formatter
 * and a thread_count() taken afresh on each call; only one forwards options.
 */
#include "gridkit/matrix_text/write_matrix.hpp"

#include "gridkit/utils/thread_count.hpp"
#include "matrix_text/internal/savetxt.hpp"

namespace gridkit {

void write_matrix(std::string_view path, const RealMatrix& d) {
  detail::savetxt_blocks(path, d, detail::savetxt_block_fields, thread_count());
}

void write_matrix(std::string_view path, const RealMatrix& d, const SaveOptions& options) {
  detail::savetxt_blocks(path, d, detail::savetxt_block_fields, thread_count(), options);
}

}  // namespace gridkit
