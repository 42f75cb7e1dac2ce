// Internal to gridkit's matrix text reader: opening the file, and the
// text_file_error a failed read gives. Not part of the public interface.
#pragma once

#include <string>
#include <string_view>

#include "gridkit/matrix_text/loadtxt.hpp"
#include "gridkit/utils/text_file_error.hpp"
#include "matrix_text/internal/matrix_text_reader.hpp"

namespace gridkit::detail {

// What was read, as the diagnostics name it.
struct ReadSource {
  std::string_view who;  // "loadtxt" for a file, "parse_matrix" for a text
  std::string path;      // the file name, raw; empty for a text
  std::string label;     // the file name quoted and escaped, or "<text>"

  static ReadSource file(std::string_view path);
  static ReadSource text();
};

// A file open for reading, closed when the object goes.
class ReadFile {
 public:
  // Opens src.path; a name that holds a NUL byte (which the C library would
  // see cut, naming another file) or a file that cannot be opened throws
  // kind cannot_read: "loadtxt: cannot open '<name>': <reason>".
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

// The error of a read whose status is not ok.
text_file_error read_error(const MatrixTextRead& r, const ReadSource& src, ReadRules rules);

// Throws kind bad_option when check_load_options finds `o` out of range:
// "loadtxt: '<name>': <what is wrong>".
void throw_on_bad_options(const LoadOptions& o, const ReadSource& src);

}  // namespace gridkit::detail
