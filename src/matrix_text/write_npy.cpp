#include "gridkit/matrix_text/write_npy.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "matrix_text/internal/block_copy.hpp"
#include "matrix_text/internal/npy_header.hpp"
#include "utils/internal/stop_error.hpp"

// The matrix is column-major and the file row-major: the values are
// gathered into a buffer in blocks of whole rows (a row longer than the
// buffer in pieces), copied in tiles (tiled_copy), and each buffer written
// in one write(2). One buffer and one thread: the copy runs at memory
// speed, ahead of the file system.

namespace gridkit {

std::string npy_header(std::uint64_t rows, std::uint64_t cols) {
  std::string dict = "{'descr': '<f8', 'fortran_order': False, 'shape': (" + std::to_string(rows) +
                     ", " + std::to_string(cols) + "), }";
  const std::size_t room = npy_header_bytes - 10;  // after the magic, version and length
  dict.resize(room - 1, ' ');
  dict += '\n';
  std::string h(detail::npy_magic);
  h += '\x01';
  h += '\x00';
  h += static_cast<char>(room & 0xFF);
  h += static_cast<char>(room >> 8);
  return h + dict;
}

void write_npy(std::string_view path, const RealMatrix& m, const OutputOptions& options) {
  const std::string name(path);
  const auto rows = static_cast<std::size_t>(m.rows());
  const auto cols = static_cast<std::size_t>(m.cols());
  const double* const data = m.data();
  std::unique_ptr<double[]> buffer;
  std::string header;
  try {
    header = npy_header(rows, cols);
    buffer = std::make_unique_for_overwrite<double[]>(
        std::max<std::size_t>(1, std::min(detail::npy_block_values, rows * cols)));
  } catch (const std::bad_alloc&) {
    throw text_file_error(text_file_error::Kind::no_memory, "write_npy",
                          "cannot allocate an output buffer for '" + detail::escaped(name) +
                              "': " + std::strerror(ENOMEM),
                          name, 0, 0, {}, std::error_code(ENOMEM, std::system_category()));
  }
  OutputFile out("write_npy", name, options);
  const auto write = [&](const void* p, std::size_t n) {
    if (const int err = out.write(static_cast<const char*>(p), n)) out.fail(err);
  };
  write(header.data(), header.size());
  detail::for_each_row_block(rows, cols, detail::npy_block_values,
                             [&](std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1) {
                               const std::size_t width = c1 - c0;
                               const std::size_t n = (r1 - r0) * width;
                               detail::block_copy(r1 - r0, width, data + c0 * rows + r0, 1, rows,
                                                  buffer.get(), width, 1);
                               // The file is little-endian.
                               if constexpr (std::endian::native == std::endian::big) {
                                 detail::swap_bytes(buffer.get(), n);
                               }
                               write(buffer.get(), n * sizeof(double));
                             });
  out.commit();
}

}  // namespace gridkit
