#include "gridkit/matrix_text/loadtxt.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "gridkit/utils/stop_error.hpp"
#include "utils/internal/allocation_diagnostics.hpp"
#include "utils/internal/file_name.hpp"
#include "matrix_text/internal/loadtxt_steps.hpp"
#include "matrix_text/internal/parser.hpp"

namespace gridkit {
namespace detail {
namespace {

[[noreturn]] void fail_io(const char* what, const std::string& name, int err) {
  fatal_diagnostic({std::string("loadtxt: ") + what + " '" + name + "': " + std::strerror(err)});
}

// The offending text as it may go to a terminal: control bytes shown as '?'.
std::string printable(const std::string& text) {
  std::string out = text;
  for (char& ch : out) {
    if (static_cast<unsigned char>(ch) < 32 || ch == 127) ch = '?';
  }
  return out;
}

}  // namespace

FileBytes read_file_bytes(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail_io("cannot open", name, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    fail_io("cannot read", name, err);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    fail_io("cannot read", name, EISDIR);
  }

  // A regular file is read in one go (one byte of slack shows the end);
  // anything else (a pipe, a device) grows the buffer as it comes.
  FileBytes bytes;
  std::size_t capacity = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : 65536;
  try {
    bytes.data.reset(new char[capacity]);
    for (;;) {
      if (bytes.size == capacity) {
        std::unique_ptr<char[]> bigger(new char[capacity * 2]);
        std::memcpy(bigger.get(), bytes.data.get(), bytes.size);
        bytes.data = std::move(bigger);
        capacity *= 2;
      }
      const ssize_t got = ::read(fd, bytes.data.get() + bytes.size, capacity - bytes.size);
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        fail_io("cannot read", name, err);
      }
      bytes.size += static_cast<std::size_t>(got);
    }
  } catch (const std::bad_alloc&) {
    ::close(fd);
    fail_io("cannot read", name, ENOMEM);
  }
  ::close(fd);
  return bytes;
}

void create_loaded_matrix(std::int64_t rows, std::int64_t cols, RealMatrix& d,
                          const std::string& name) {
  if (d.is_set()) already_allocated("At line 230 of file utils", "d");
  std::int64_t count = 0;
  std::int64_t bytes = 0;
  if (__builtin_mul_overflow(rows, cols, &count) || __builtin_mul_overflow(count, 8, &bytes)) {
    fatal_diagnostic({"loadtxt: '" + name + "' holds " + std::to_string(rows) + " x " +
                          std::to_string(cols) + " values",
                      "Integer overflow when calculating the amount of memory to allocate"});
  }
  if (rows > INT_MAX || cols > INT_MAX) {
    fatal_diagnostic({"loadtxt: '" + name + "' holds " + std::to_string(rows) + " x " +
                      std::to_string(cols) + " values; a matrix has at most " +
                      std::to_string(INT_MAX) + " rows and columns"});
  }
  try {
    d = RealMatrix(static_cast<int>(rows), static_cast<int>(cols));
  } catch (const std::exception&) {  // bad_alloc, or a length the vector refuses
    allocation_failed("In file 'utils', around line 231", static_cast<std::uint64_t>(bytes));
  }
}

bool read_in_layout(std::string_view text, RealMatrix& d) {
  if (d.is_set()) return false;  // create_loaded_matrix says so
  const auto guess = matrix_text_layout_shape(text);
  if (!guess || guess->rows > INT_MAX || guess->cols > INT_MAX ||
      guess->rows > PTRDIFF_MAX / 8 / guess->cols) {
    return false;
  }
  RealMatrix m;
  try {
    m = RealMatrix(static_cast<int>(guess->rows), static_cast<int>(guess->cols));
  } catch (const std::exception&) {
    return false;
  }
  if (!matrix_text_fill_layout(text, m)) return false;
  d = std::move(m);
  return true;
}

}  // namespace detail

void loadtxt(std::string_view filename, RealMatrix& d) {
  const std::string name = detail::file_name(filename);
  const detail::FileBytes bytes = detail::read_file_bytes(name);
  const std::string_view text(bytes.data.get(), bytes.size);

  if (detail::read_in_layout(text, d)) return;
  const detail::MatrixTextShape shape = detail::matrix_text_shape(text);
  detail::create_loaded_matrix(shape.rows, shape.cols, d, name);

  const auto err = detail::matrix_text_fill(text, d);
  if (!err) return;
  const std::string where = "loadtxt: read error in '" + name + "' at line " +
                            std::to_string(err->line) + " (row " + std::to_string(err->row) +
                            ", column " + std::to_string(err->column) + ")";
  if (err->kind == detail::MatrixTextError::Kind::end_of_text) {
    fatal_diagnostic(
        {where, "the file ends before row " + std::to_string(err->row) + " is complete"});
  }
  fatal_diagnostic({where, "cannot read '" + detail::printable(err->text) + "' as a number"});
}

}  // namespace gridkit
