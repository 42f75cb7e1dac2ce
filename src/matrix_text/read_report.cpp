/*
 * Runs a matrix read over a file or a text in memory and turns any outcome but success into a
 * thrown text_file_error. The read_file and read_text functions pair a ReadSource, which names the
 * input in messages, with an Input, and pass both to classic or table, which call the reader and
 * check its status. On failure, read_error picks the wording: status_error for trouble with the
 * system or the shape, classic_error or table_error for a fault in the text itself. Options, where
 * given, are checked before any input is opened or read.
 */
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

#include "matrix_text/internal/input.hpp"
#include "matrix_text/internal/table_reader.hpp"
#include "utils/internal/stop_error.hpp"

namespace gridkit::detail {
namespace {

using Status = MatrixTextRead::Status;

std::error_code os_error(int err) { return {err, std::system_category()}; }

// "cannot read '<text>' as a number", a cut text marked so and its whole
// length given: "cannot read '1.500'... (57 bytes) as a number".
std::string not_a_number(const std::string& shown, std::size_t kept, std::uint64_t length) {
  std::string m = "cannot read '" + shown + "'";
  // `kept` counts the raw bytes held, not the length of `shown`, which escaping may have
  // lengthened; so with 5 bytes kept of 57 the text is marked as cut, and with 5 of 5 it is not.
  if (length > kept) m += "... (" + std::to_string(length) + " bytes)";
  return m + " as a number";
}

// The errors that do not depend on the rule set: every status but bad_text.
text_file_error status_error(error_kind kind, const MatrixTextRead& r, const ReadSource& src) {
  const auto error = [&](std::string_view who, const std::string& message, int err = 0) {
    // Line and column are 0 and the text is empty, since these errors belong to the whole input;
    // err == 0 leaves the error_code empty.
    return text_file_error(kind, who, message, src.path, 0, 0, {},
                           err != 0 ? os_error(err) : std::error_code());
  };
  const std::string shape =
      src.label + " holds " + std::to_string(r.rows) + " x " + std::to_string(r.cols) + " values";
  switch (r.status) {
    case Status::read_failed:
      return error(src.who, "cannot read " + src.label + ": " + std::strerror(r.os_error),
                   r.os_error);
    // No system call supplies an errno for this case, so a fixed EIO stands in and r.os_error is
    // not consulted.
    case Status::changed:
      return error(src.who, "cannot read " + src.label + ": the file changed while it was read",
                   EIO);
    case Status::already_set: {
      // Only the classic calls take a matrix that may be set; they check it
      // themselves, so this stands for a caller of the core alone.
      const std::string set = "Attempting to allocate already allocated variable 'd'";
      return src.stop_texts ? error("", "At line 230 of file utils\n" + set) : error(src.who, set);
    }
    // shape_status tests for this before beyond_int: 3000000000 x 3000000000 values overflow 64
    // bits once multiplied by 8 and end here, while 3000000000 x 1 fits and is reported as
    // beyond_int.
    case Status::count_overflow:
      return error(src.who,
                   shape + "\nInteger overflow when calculating the amount of memory to allocate");
    case Status::beyond_int:
      return error(src.who, shape + "; a matrix has at most " + std::to_string(INT_MAX) +
                                " rows and columns");
    // Only no_memory is meant to go on to the text below: read_error sends bad_text elsewhere, and
    // the callers here ask for an error only when the status is not ok.
    case Status::no_memory:
    case Status::bad_text:
    case Status::ok:
      break;
  }
  // Eight bytes a value, so 1000 x 500 gives "Error allocating 4000000 bytes". The factors are
  // cast first so that the product is unsigned, where overflow is defined.
  const std::string bytes =
      "Error allocating " +
      std::to_string(static_cast<std::uint64_t>(r.rows) * static_cast<std::uint64_t>(r.cols) * 8) +
      " bytes";
  if (src.stop_texts) {
    return error("",
                 std::string("In file 'utils', around line 231\nOperating system error: ") +
                     std::strerror(ENOMEM) + "\n" + bytes,
                 ENOMEM);
  }
  return error(src.who, shape + "\n" + bytes + ": " + std::strerror(ENOMEM), ENOMEM);
}

// The classic rules' report of a row that could not be read.
text_file_error classic_error(const ReadError& err, const ReadSource& src) {
  const auto error = [&](const std::string& message, std::int64_t column = 0,
                         std::string text = {}) {
    // Taken before `text` is moved from below. A report without a text carries length 0, whatever
    // err.text_length holds.
    const std::uint64_t length = text.empty() ? 0 : err.text_length;
    return text_file_error(err.kind, src.who, message, src.path, err.line, column, std::move(text),
                           {}, length);
  };
  const std::string at_line = "read error in " + src.label + " at line " + std::to_string(err.line);
  const std::string where =
      at_line + " (row " + std::to_string(err.row) + ", column " + std::to_string(err.column) + ")";
  switch (err.kind) {
    case error_kind::nul_byte:
      return error(at_line + "\nthe file holds a NUL byte there: it is not text");
    case error_kind::truncated:
      return error(at_line +
                   "\nthe file is truncated: its last line is shorter than the lines before "
                   "it and has no line-feed");
    // Unlike the two cases above, this one knows its row and column, so it passes the column on as
    // well as naming it in the message.
    case error_kind::ends_inside_row:
      return error(where + "\nthe file ends before row " + std::to_string(err.row) + " is complete",
                   err.column);
    default:  // not_a_number: the only other kind these rules give
      break;
  }
  // The message and the error object get the escaped form, but the cut is judged on
  // err.text.size(), the raw bytes.
  std::string text = escaped(err.text);
  return error(where + "\n" + not_a_number(text, err.text.size(), err.text_length), err.column,
               text);
}

// The table rules' report of a faulty row.
text_file_error table_error(const ReadError& err, const ReadSource& src) {
  const std::string where =
      src.label + " line " + std::to_string(err.line) + ", column " + std::to_string(err.column);
  const auto error = [&](const std::string& message, std::string text = {}) {
    const std::uint64_t length = text.empty() ? 0 : err.text_length;
    return text_file_error(err.kind, src.who, where + ": " + message, src.path, err.line,
                           err.column, std::move(text), {}, length);
  };
  // Built ahead of the switch because both the field_count and the usecols messages end with it.
  const std::string first = "the first row (line " + std::to_string(err.first_line) + ") has " +
                            std::to_string(err.first_fields) + " fields";
  switch (err.kind) {
    case error_kind::nul_byte:
      // Bypasses the `error` helper, whose prefix names a column: a NUL byte is reported by line
      // alone, with column 0.
      return text_file_error(err.kind, src.who,
                             src.label + " line " + std::to_string(err.line) +
                                 ": the file holds a NUL byte there: it is not text",
                             src.path, err.line, 0, {}, {}, 0);
    case error_kind::not_a_number: {
      // Without this case an empty field would read "cannot read '' as a number".
      if (err.text_length == 0) return error("the field is empty");
      std::string text = escaped(err.text);
      return error(not_a_number(text, err.text.size(), err.text_length), text);
    }
    case error_kind::field_count:
      return error("the row has " + std::to_string(err.fields) + " fields, " + first);
    default:  // bad_option: the only other kind these rules give
      break;
  }
  return error("usecols names column " + std::to_string(err.column) +
               (err.column < 0 ? " from the end, " : ", ") + first);
}

}  // namespace

// The label is escaped and quoted for messages, while the path keeps its exact bytes, since the
// open call needs them.
ReadSource ReadSource::file(std::string_view path, std::string_view who) {
  std::string label(1, '\'');
  label += escaped(path);
  label += '\'';
  return {who, std::string(path), std::move(label)};
}

ReadSource ReadSource::text() { return {"parse_matrix", {}, "<text>"}; }

ReadFile::ReadFile(const ReadSource& src) : fd_(-1) {
  // Throwing from the constructor means the destructor does not run; that leaks nothing, as
  // `refuse` is called only while no descriptor is held.
  const auto refuse = [&](const char* reason, int err) {
    throw text_file_error(error_kind::cannot_read, src.who,
                          "cannot open " + src.label + ": " + reason, src.path, 0, 0, {},
                          os_error(err));
  };
  // c_str() would end at the NUL, so a name "a", NUL, "b" would silently open the file "a".
  if (src.path.find('\0') != std::string::npos) {
    refuse("the file name holds a NUL byte", EINVAL);
  }
  fd_ = ::open(src.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    // Saved at once, because strerror and the string building in `refuse` may change errno.
    const int err = errno;
    refuse(std::strerror(err), err);
  }
}

ReadFile::~ReadFile() {
  if (fd_ >= 0) ::close(fd_);
}

error_kind kind_of(const MatrixTextRead& r) noexcept {
  switch (r.status) {
    case Status::read_failed:
      // A read that failed for lack of memory gets the no_memory kind, though status_error still
      // words it as "cannot read".
      return r.os_error == ENOMEM ? error_kind::no_memory : error_kind::cannot_read;
    case Status::changed:
      return error_kind::cannot_read;
    case Status::already_set:
      return error_kind::already_set;
    case Status::count_overflow:
    case Status::beyond_int:
      return error_kind::shape_too_large;
    case Status::no_memory:
      return error_kind::no_memory;
    case Status::bad_text:
    case Status::ok:
      break;
  }
  return r.error.kind;
}

text_file_error read_error(const MatrixTextRead& r, const ReadSource& src, ReadRules rules) {
  // `rules` matters only for bad_text; every other status gives the same report under both rule
  // sets.
  if (r.status != Status::bad_text) return status_error(kind_of(r), r, src);
  return rules == ReadRules::classic ? classic_error(r.error, src) : table_error(r.error, src);
}

void throw_on_bad_options(const LoadOptions& o, const ReadSource& src) {
  if (const std::string wrong = check_load_options(o); !wrong.empty()) {
    throw text_file_error(error_kind::bad_option, src.who, src.label + ": " + wrong, src.path);
  }
}

namespace {

// The classic read of `in`, or its error.
RealMatrix classic(const Input& in, const ReadSource& src) {
  // The read fills a local matrix, so a failure throws before the caller receives any values.
  RealMatrix d;
  const MatrixTextRead r = read_matrix_text(in, d);
  if (r.status != MatrixTextRead::Status::ok) throw read_error(r, src, ReadRules::classic);
  return d;
}

RealMatrix table(const Input& in, const LoadOptions& options, const ReadSource& src) {
  RealMatrix d;
  const MatrixTextRead r = read_table(in, d, options);
  if (r.status != MatrixTextRead::Status::ok) throw read_error(r, src, ReadRules::table);
  return d;
}

// The input behind an open file, or the error of one that cannot be read.
Input described(const ReadFile& file, const ReadSource& src) {
  Input in;
  if (const int err = describe_input(file.fd(), in); err != 0) {
    MatrixTextRead r;
    r.status = MatrixTextRead::Status::read_failed;
    r.os_error = err;
    // The rule set passed here has no effect, as the status is read_failed; table reads come
    // through here too.
    throw read_error(r, src, ReadRules::classic);
  }
  return in;
}

}  // namespace

RealMatrix read_file(const ReadSource& src) {
  // `file` outlives the whole read, which works on its descriptor, and closes it on return and on
  // a throw alike.
  const ReadFile file(src);
  return classic(described(file, src), src);
}

RealMatrix read_file(const ReadSource& src, const LoadOptions& options) {
  // Comes before the open, so faulty options are reported even when the file does not exist.
  throw_on_bad_options(options, src);
  const ReadFile file(src);
  return table(described(file, src), options, src);
}

RealMatrix read_text(std::string_view text) {
  return classic(memory_input(text), ReadSource::text());
}

RealMatrix read_text(std::string_view text, const LoadOptions& options) {
  const ReadSource src = ReadSource::text();
  // Same order as for a file: a faulty option is reported before any fault in the text.
  throw_on_bad_options(options, src);
  return table(memory_input(text), options, src);
}

}  // namespace gridkit::detail
