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

#include "matrix_text/internal/npy_header.hpp"
#include "utils/internal/stop_error.hpp"

// The matrix is column-major and the file row-major: the values are
// gathered into a buffer in blocks of whole rows, each block read column by
// column (a run of consecutive rows of one column is contiguous in the
// matrix), and each buffer written in one write(2). A row longer than the
// buffer goes in pieces of columns. One buffer and one thread: the copy runs
// at memory speed, far ahead of the file system.

namespace gridkit {
namespace {

// The buffer's size in doubles: 1 MiB.
constexpr std::size_t block_values = std::size_t{1} << 17;

std::uint64_t to_little_endian(double v) noexcept {
  auto bits = std::bit_cast<std::uint64_t>(v);
  if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
  return bits;
}

}  // namespace

std::string npy_header(std::uint64_t rows, std::uint64_t cols) {
  std::string dict = "{'descr': '<f8', 'fortran_order': False, 'shape': (" +
                     std::to_string(rows) + ", " + std::to_string(cols) + "), }";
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
  std::unique_ptr<std::uint64_t[]> buffer;
  std::string header;
  try {
    header = npy_header(rows, cols);
    buffer = std::make_unique_for_overwrite<std::uint64_t[]>(
        std::max<std::size_t>(1, std::min(block_values, rows * cols)));
  } catch (const std::bad_alloc&) {
    throw text_file_error(
        text_file_error::Kind::no_memory, "write_npy",
        "cannot allocate an output buffer for '" + detail::escaped(name) + "': " +
            std::strerror(ENOMEM),
        name, 0, 0, {}, std::error_code(ENOMEM, std::system_category()));
  }
  OutputFile out("write_npy", name, options);
  const auto write = [&](const void* p, std::size_t n) {
    if (const int err = out.write(static_cast<const char*>(p), n)) out.fail(err);
  };
  write(header.data(), header.size());
  // Blocks of `block_rows` whole rows, or of `piece` columns of one row.
  const std::size_t block_rows = cols == 0 ? rows : std::max<std::size_t>(1, block_values / cols);
  const std::size_t piece = std::min(cols, block_values);
  for (std::size_t r0 = 0; r0 < rows && cols > 0; r0 += block_rows) {
    const std::size_t r1 = std::min(rows, r0 + block_rows);
    for (std::size_t c0 = 0; c0 < cols; c0 += piece) {
      const std::size_t c1 = std::min(cols, c0 + piece);
      const std::size_t width = c1 - c0;
      for (std::size_t c = c0; c < c1; ++c) {
        const double* column = data + c * rows;
        for (std::size_t r = r0; r < r1; ++r) {
          buffer[(r - r0) * width + (c - c0)] = to_little_endian(column[r]);
        }
      }
      write(buffer.get(), (r1 - r0) * width * sizeof(std::uint64_t));
    }
  }
  out.commit();
}

}  // namespace gridkit
