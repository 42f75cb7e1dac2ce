#include "matrix_text/internal/read_report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "matrix_text/internal/table_reader.hpp"
#include "utils/internal/stop_error.hpp"

namespace gridkit::detail {
namespace {

using Kind = text_file_error::Kind;
using Status = MatrixTextRead::Status;

std::error_code os_error(int err) { return {err, std::system_category()}; }

// "cannot read '<text>' as a number", a cut text marked so and its whole
// length given: "cannot read '1.500'... (57 bytes) as a number".
std::string not_a_number(const std::string& shown, std::size_t kept, std::uint64_t length) {
  std::string m = "cannot read '" + shown + "'";
  if (length > kept) m += "... (" + std::to_string(length) + " bytes)";
  return m + " as a number";
}

// The errors that do not depend on the rule set: every status but bad_text.
text_file_error status_error(Status status, int err, std::int64_t rows, std::int64_t cols,
                             const ReadSource& src) {
  const std::string shape =
      src.label + " holds " + std::to_string(rows) + " x " + std::to_string(cols) + " values";
  switch (status) {
    case Status::read_failed:
      return {err == ENOMEM ? Kind::no_memory : Kind::cannot_read,
              src.who,
              "cannot read " + src.label + ": " + std::strerror(err),
              src.path,
              0,
              0,
              {},
              os_error(err)};
    case Status::changed:
      return {Kind::cannot_read,
              src.who,
              "cannot read " + src.label + ": the file changed while it was read",
              src.path,
              0,
              0,
              {},
              os_error(EIO)};
    case Status::already_set:
      // Only the classic calls take a matrix that may be set; they check it
      // themselves, so this stands for a caller of the core alone.
      return {Kind::bad_option, "",
              "At line 230 of file utils\nAttempting to allocate already allocated variable 'd'",
              src.path};
    case Status::count_overflow:
      return {Kind::shape_too_large, src.who,
              shape + "\nInteger overflow when calculating the amount of memory to allocate",
              src.path};
    case Status::beyond_int:
      return {Kind::shape_too_large, src.who,
              shape + "; a matrix has at most " + std::to_string(INT_MAX) + " rows and columns",
              src.path};
    case Status::no_memory:
    case Status::bad_text:
    case Status::ok:
      break;
  }
  const std::uint64_t bytes =
      static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols) * 8;
  return {Kind::no_memory,
          "",
          std::string("In file 'utils', around line 231\nOperating system error: ") +
              std::strerror(ENOMEM) + "\nError allocating " + std::to_string(bytes) + " bytes",
          src.path,
          0,
          0,
          {},
          os_error(ENOMEM)};
}

// The classic rules' report of a row that could not be read.
text_file_error classic_error(const ReadError& err, const ReadSource& src) {
  const auto error = [&](Kind kind, const std::string& message, std::int64_t column = 0,
                         std::string text = {}) {
    return text_file_error(kind, src.who, message, src.path, err.line, column, std::move(text));
  };
  const std::string at_line = "read error in " + src.label + " at line " + std::to_string(err.line);
  const std::string where =
      at_line + " (row " + std::to_string(err.row) + ", column " + std::to_string(err.column) + ")";
  switch (err.kind) {
    case ReadError::Kind::nul_byte:
      return error(Kind::nul_byte, at_line + "\nthe file holds a NUL byte there: it is not text");
    case ReadError::Kind::truncated:
      return error(Kind::truncated,
                   at_line +
                       "\nthe file is truncated: its last line is shorter than the lines before "
                       "it and has no line-feed");
    case ReadError::Kind::end_of_text:
      return error(Kind::ends_inside_row,
                   where + "\nthe file ends before row " + std::to_string(err.row) + " is complete",
                   err.column);
    case ReadError::Kind::bad_value:
    // The table rules' own kinds: these rules do not give them.
    case ReadError::Kind::empty_field:
    case ReadError::Kind::field_count:
    case ReadError::Kind::no_column:
      break;
  }
  std::string text = escaped(err.text);
  return error(Kind::not_a_number,
               where + "\n" + not_a_number(text, err.text.size(), err.text_length), err.column,
               text);
}

// The table rules' report of a faulty row.
text_file_error table_error(const ReadError& err, const ReadSource& src) {
  const std::string where =
      src.label + " line " + std::to_string(err.line) + ", column " + std::to_string(err.column);
  const auto error = [&](Kind kind, const std::string& message, std::string text = {}) {
    return text_file_error(kind, src.who, where + ": " + message, src.path, err.line, err.column,
                           std::move(text));
  };
  const std::string first = "the first row (line " + std::to_string(err.first_line) + ") has " +
                            std::to_string(err.first_fields) + " fields";
  switch (err.kind) {
    case ReadError::Kind::bad_value: {
      std::string text = escaped(err.text);
      return error(Kind::not_a_number, not_a_number(text, err.text.size(), err.text_length), text);
    }
    case ReadError::Kind::empty_field:
      return error(Kind::not_a_number, "the field is empty");
    case ReadError::Kind::field_count:
      return error(Kind::field_count,
                   "the row has " + std::to_string(err.fields) + " fields, " + first);
    case ReadError::Kind::no_column:
    // The classic rules' own kinds: these rules do not give them.
    case ReadError::Kind::end_of_text:
    case ReadError::Kind::nul_byte:
    case ReadError::Kind::truncated:
      break;
  }
  return error(Kind::bad_option,
               "usecols names column " + std::to_string(err.column) + ", " + first);
}

}  // namespace

ReadSource ReadSource::file(std::string_view path) {
  std::string label(1, '\'');
  label += escaped(path);
  label += '\'';
  return {"loadtxt", std::string(path), std::move(label)};
}

ReadSource ReadSource::text() { return {"parse_matrix", {}, "<text>"}; }

ReadFile::ReadFile(const ReadSource& src) : fd_(-1) {
  const auto refuse = [&](const char* reason, int err) {
    throw text_file_error(Kind::cannot_read, src.who, "cannot open " + src.label + ": " + reason,
                          src.path, 0, 0, {}, os_error(err));
  };
  if (src.path.find('\0') != std::string::npos) {
    refuse("the file name holds a NUL byte", EINVAL);
  }
  fd_ = ::open(src.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    const int err = errno;
    refuse(std::strerror(err), err);
  }
}

ReadFile::~ReadFile() {
  if (fd_ >= 0) ::close(fd_);
}

text_file_error read_error(const MatrixTextRead& r, const ReadSource& src, ReadRules rules) {
  if (r.status != Status::bad_text) return status_error(r.status, r.os_error, r.rows, r.cols, src);
  return rules == ReadRules::classic ? classic_error(r.error, src) : table_error(r.error, src);
}

void throw_on_bad_options(const LoadOptions& o, const ReadSource& src) {
  if (const std::string wrong = check_load_options(o); !wrong.empty()) {
    throw text_file_error(Kind::bad_option, src.who, src.label + ": " + wrong, src.path);
  }
}

}  // namespace gridkit::detail
