// Internal: savetxt with its block size and thread count chosen by the caller.
#pragma once

#include <cstddef>
#include <string_view>

#include "gridkit/matrix_text/savetxt.hpp"
#include "gridkit/types.hpp"

namespace gridkit::detail {

// Fields in one block of text, the piece one thread formats and writes at a
// time (about 210 KB of text).
inline constexpr std::size_t savetxt_block_fields = 8192;

// write_matrix(filename, d, options), the text cut into blocks of `block_fields`
// fields (>= 1; for a matrix with no columns, of that many empty lines) and
// formatted on up to `threads` threads, its failures thrown under the name
// `who` of the call. The file's bytes are the same for every choice.
void savetxt_blocks(std::string_view filename, const RealMatrix& d, std::size_t block_fields,
                    int threads, const SaveOptions& options = {},
                    std::string_view who = "write_matrix");

}  // namespace gridkit::detail
