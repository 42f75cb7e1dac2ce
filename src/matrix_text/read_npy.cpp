#include "gridkit/matrix_text/read_npy.hpp"

#include <fcntl.h>
#include <unistd.h>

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

// The file is read in the order its parts are checked: the preamble, the
// header (its length bounded), the dictionary, then the shape against the
// file's length, and only then is the matrix allocated, so a damaged header
// costs no more than its own bytes. Fortran-order values are the matrix's
// own column-major layout and are read straight into it; C-order values come
// through a 1 MiB block of rows and are copied to their columns (block_copy).

namespace gridkit {
namespace {

using Kind = text_file_error::Kind;
using detail::NpyFault;

std::error_code os_error(int err) { return {err, std::system_category()}; }

// The file, closed when the object goes.
class File {
 public:
  explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int fd() const noexcept { return fd_; }

 private:
  int fd_;
};

// Reads up to `size` bytes at `offset`, fewer only at the end of the file;
// returns the count, or -errno.
long long read_at(int fd, void* to, std::size_t size, std::uint64_t offset) noexcept {
  auto* p = static_cast<char*>(to);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(done);
}

class Reader {
 public:
  Reader(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  RealMatrix read() {
    // The file's length bounds what its header may claim.
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) fail_read(errno);
    const auto length = static_cast<std::uint64_t>(end);

    char first[detail::npy_preamble_room];
    const std::size_t got = exactly_up_to(first, sizeof first, 0);
    const detail::NpyPreamble pre = detail::parse_npy_preamble({first, got});
    const std::uint64_t data_at = pre.size + std::uint64_t{pre.header_length};
    if (length < data_at) {
      throw NpyFault{Kind::truncated, "the file ends inside its header", {}};
    }
    const detail::NpyShape shape = [&] {
      std::string dict(pre.header_length, '\0');
      if (exactly_up_to(dict.data(), dict.size(), pre.size) < dict.size()) {
        throw NpyFault{Kind::truncated, "the file ends inside its header", {}};
      }
      return detail::parse_npy_dict(dict);
    }();

    // Both dimensions are at most INT_MAX: their product fits 64 bits, its
    // bytes may not.
    const std::uint64_t count = shape.rows * shape.cols;
    const std::uint64_t held = length - data_at;
    if (held % sizeof(double) != 0 || held / sizeof(double) != count) {
      const std::string sizes = "the shape (" + std::to_string(shape.rows) + ", " +
                                std::to_string(shape.cols) + ") needs " + std::to_string(count) +
                                " values of 8 bytes after the " + std::to_string(data_at) +
                                "-byte header, and the file holds " + std::to_string(held) +
                                " bytes";
      throw NpyFault{held / sizeof(double) < count ? Kind::truncated : Kind::bad_npy, sizes, {}};
    }

    RealMatrix m;
    try {
      m = RealMatrix(static_cast<int>(shape.rows), static_cast<int>(shape.cols));
    } catch (const std::bad_alloc&) {
      throw text_file_error(Kind::no_memory, "read_npy",
                            "cannot allocate a " + std::to_string(shape.rows) + " x " +
                                std::to_string(shape.cols) + " matrix for '" +
                                detail::escaped(path_) + "': " + std::strerror(ENOMEM),
                            path_, 0, 0, {}, os_error(ENOMEM));
    }
    if (count == 0) return m;
    if (shape.fortran_order) {
      values(m.data(), count, data_at);
      if (shape.big_endian != (std::endian::native == std::endian::big)) {
        detail::swap_bytes(m.data(), count);
      }
    } else {
      scatter(m, data_at, shape.big_endian);
    }
    return m;
  }

 private:
  [[noreturn]] void fail_read(int err) const {
    throw text_file_error(Kind::cannot_read, "read_npy",
                          "cannot read '" + detail::escaped(path_) + "': " + std::strerror(err),
                          path_, 0, 0, {}, os_error(err));
  }

  // Up to `size` bytes at `offset`: fewer only where the file ends.
  std::size_t exactly_up_to(void* to, std::size_t size, std::uint64_t offset) const {
    const long long n = read_at(fd_, to, size, offset);
    if (n < 0) fail_read(static_cast<int>(-n));
    return static_cast<std::size_t>(n);
  }

  // Exactly `count` doubles at `offset` into `to`.
  void values(double* to, std::uint64_t count, std::uint64_t offset) const {
    const std::size_t size = count * sizeof(double);
    if (exactly_up_to(to, size, offset) < size) {
      throw NpyFault{Kind::truncated, "the file ends inside its values", {}};
    }
  }

  // C order: blocks of whole rows (or pieces of a row longer than a block),
  // each contiguous in the file, read and copied to their columns.
  void scatter(RealMatrix& m, std::uint64_t offset, bool big_endian) const {
    const auto rows = static_cast<std::size_t>(m.rows());
    const auto cols = static_cast<std::size_t>(m.cols());
    const auto block =
        std::make_unique_for_overwrite<double[]>(std::min(detail::npy_block_values, rows * cols));
    const bool swap = big_endian != (std::endian::native == std::endian::big);
    double* const data = m.data();
    detail::for_each_row_block(rows, cols, detail::npy_block_values,
                               [&](std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1) {
                                 const std::size_t width = c1 - c0;
                                 const std::size_t n = (r1 - r0) * width;
                                 values(block.get(), n, offset + (r0 * cols + c0) * sizeof(double));
                                 if (swap) detail::swap_bytes(block.get(), n);
                                 detail::block_copy(r1 - r0, width, block.get(), width, 1,
                                                    data + c0 * rows + r0, 1, rows);
                               });
  }

  std::string path_;
  int fd_;
};

}  // namespace

RealMatrix read_npy(std::string_view path) {
  const std::string name(path);
  // Built in steps: GCC 12 warns falsely (-Wrestrict) on "'" + a temporary.
  std::string label = detail::escaped(name);
  label.insert(label.begin(), '\'');
  label += '\'';
  if (name.find('\0') != std::string::npos) {
    throw text_file_error(Kind::cannot_read, "read_npy",
                          "cannot open " + label + ": the file name holds a NUL byte", name, 0, 0,
                          {}, os_error(EINVAL));
  }
  const File file(name);
  if (file.fd() < 0) {
    const int err = errno;
    throw text_file_error(Kind::cannot_read, "read_npy",
                          "cannot open " + label + ": " + std::strerror(err), name, 0, 0, {},
                          os_error(err));
  }
  try {
    return Reader(name, file.fd()).read();
  } catch (const NpyFault& f) {
    throw text_file_error(f.kind, "read_npy", label + ": " + f.what, name, 0, 0, f.text);
  } catch (const std::bad_alloc&) {
    // The header's text or the block: small, but memory may still be short.
    throw text_file_error(
        Kind::no_memory, "read_npy",
        "cannot allocate a read buffer for " + label + ": " + std::strerror(ENOMEM), name, 0, 0, {},
        os_error(ENOMEM));
  }
}

}  // namespace gridkit
