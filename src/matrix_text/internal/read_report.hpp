// Internal to gridkit's matrix text reader: the reads of a file or a text
// under the name of the call that reads it, opening the file, and the
// text_file_error a failed read gives. Not part of the public interface.
#pragma once

#include <string>
#include <string_view>

#include "gridkit/matrix_text/loadtxt.hpp"
#include "gridkit/utils/text_file_error.hpp"
#include "matrix_text/internal/matrix_text_reader.hpp"

namespace gridkit::detail {

// What was read and by which call, as the diagnostics name them.
struct ReadSource {
  std::string_view who;  // the call: "read_matrix", "loadtxt", "parse_matrix"
  std::string path;      // the file name, raw; empty for a text
  std::string label;     // the file name quoted and escaped, or "<text>"
  // The diagnostics are those that the classic call writes before it ends
  // the process: a set matrix and a lack of memory for it then begin with
  // their location lines, without the call's name.
  bool stop_texts = false;

  static ReadSource file(std::string_view path, std::string_view who = "read_matrix");
  static ReadSource text();
};

// A file open for reading, closed when the object goes.
class ReadFile {
 public:
  // Opens src.path; a name that holds a NUL byte (which the C library would
  // see cut, naming another file) or a file that cannot be opened throws
  // kind cannot_read: "<who>: cannot open '<name>': <reason>".
  explicit ReadFile(const ReadSource& src);
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  ~ReadFile();
  [[nodiscard]] int fd() const noexcept { return fd_; }

 private:
  int fd_;
};

// The rule set a text was read by: the diagnostics word their faults apart.
enum class ReadRules { classic, table };

// The kind of error a read whose status is not ok is reported as: the one
// place where the read's statuses meet the library's kinds (a row that could
// not be read keeps the kind of its error record).
error_kind kind_of(const MatrixTextRead& r) noexcept;

// The error of a read whose status is not ok, of kind_of(r).
text_file_error read_error(const MatrixTextRead& r, const ReadSource& src, ReadRules rules);

// Throws kind bad_option when check_load_options finds `o` out of range:
// "<who>: '<name>': <what is wrong>".
void throw_on_bad_options(const LoadOptions& o, const ReadSource& src);

// The file src.path read by the classic rules, and by the table rules of
// `options`, as read_matrix documents them, its failures thrown under
// src.who.
RealMatrix read_file(const ReadSource& src);
RealMatrix read_file(const ReadSource& src, const LoadOptions& options);

// The text `text` read so, as parse_matrix documents it.
RealMatrix read_text(std::string_view text);
RealMatrix read_text(std::string_view text, const LoadOptions& options);

}  // namespace gridkit::detail
