#include "gridkit/matrix_text/loadtxt.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "gridkit/utils/stop_error.hpp"
#include "matrix_text/internal/loadtxt_steps.hpp"
#include "matrix_text/internal/matrix_text_reader.hpp"
#include "utils/internal/allocation_diagnostics.hpp"
#include "utils/internal/file_name.hpp"

namespace gridkit {
namespace detail {
namespace {

[[noreturn]] void fail_io(const char* what, const std::string& name, int err) {
  fatal_diagnostic({std::string("loadtxt: ") + what + " '" + name + "': " + std::strerror(err)});
}

}  // namespace

int open_for_loadtxt(const std::string& name) {
  // The C library would see the name cut at its first NUL, another file.
  if (name.find('\0') != std::string::npos) {
    fatal_diagnostic({"loadtxt: cannot open '" + name + "': the file name holds a NUL byte"});
  }
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail_io("cannot open", name, errno);
  return fd;
}

void stop_on_failed_read(const MatrixTextRead& r, const std::string& name) {
  using Status = MatrixTextRead::Status;
  const std::string shape = "loadtxt: '" + name + "' holds " + std::to_string(r.rows) + " x " +
                            std::to_string(r.cols) + " values";
  switch (r.status) {
    case Status::read_failed:
      fail_io("cannot read", name, r.os_error);
    case Status::already_set:
      already_allocated("At line 230 of file utils", "d");
    case Status::count_overflow:
      fatal_diagnostic(
          {shape, "Integer overflow when calculating the amount of memory to allocate"});
    case Status::beyond_int:
      fatal_diagnostic(
          {shape + "; a matrix has at most " + std::to_string(INT_MAX) + " rows and columns"});
    case Status::no_memory:
      allocation_failed(
          "In file 'utils', around line 231",
          static_cast<std::uint64_t>(r.rows) * static_cast<std::uint64_t>(r.cols) * 8);
    case Status::bad_text:
    case Status::ok:
      break;
  }
  const MatrixTextError& err = r.error;
  const std::string at_line =
      "loadtxt: read error in '" + name + "' at line " + std::to_string(err.line);
  if (err.kind == MatrixTextError::Kind::nul_byte) {
    fatal_diagnostic({at_line, "the file holds a NUL byte there: it is not text"});
  }
  if (err.kind == MatrixTextError::Kind::truncated) {
    fatal_diagnostic({at_line,
                      "the file is truncated: its last line is shorter than the lines "
                      "before it and has no line-feed"});
  }
  const std::string where =
      at_line + " (row " + std::to_string(err.row) + ", column " + std::to_string(err.column) + ")";
  if (err.kind == MatrixTextError::Kind::end_of_text) {
    fatal_diagnostic(
        {where, "the file ends before row " + std::to_string(err.row) + " is complete"});
  }
  fatal_diagnostic({where, "cannot read '" + err.text + "' as a number"});
}

}  // namespace detail

void loadtxt(std::string_view filename, RealMatrix& d) {
  const std::string name = detail::file_name(filename);
  const int fd = detail::open_for_loadtxt(name);
  const detail::MatrixTextRead r = detail::read_matrix_text(fd, d);
  ::close(fd);
  if (r.status != detail::MatrixTextRead::Status::ok) detail::stop_on_failed_read(r, name);
}

}  // namespace gridkit
