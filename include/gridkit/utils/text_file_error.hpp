// text_file_error: the one exception of gridkit's matrix files.
//
// Every failure of read_matrix, parse_matrix and write_matrix (see
// gridkit/matrix_text/read_matrix.hpp and write_matrix.hpp), and of read_npy
// and write_npy (read_npy.hpp, write_npy.hpp), is thrown as a
// text_file_error, so that a caller that loads files in a loop, a service or
// a test harness can catch it and go on. The classic loadtxt and savetxt make
// the same reads and writes under their own names: in stop mode they catch
// the error, write what() and a line-feed to standard error and end the
// process with exit status 2; in throw mode (gridkit/utils/error.hpp) they
// throw it. It is a gridkit::error, whose kind() it carries.
//
// Example:
//
//   try {
//     const gridkit::RealMatrix m = gridkit::read_matrix("data.txt");
//     std::printf("%d x %d\n", m.rows(), m.cols());
//   } catch (const gridkit::text_file_error& e) {
//     if (e.kind() == gridkit::text_file_error::Kind::not_a_number) {
//       std::cerr << "bad value '" << e.text() << "' on line " << e.line() << "\n";
//     } else {
//       std::cerr << e.what() << "\n";
//     }
//   }
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "gridkit/export.hpp"
#include "gridkit/utils/error.hpp"

namespace gridkit {

class GRIDKIT_EXPORT text_file_error : public error {
 public:
  // What went wrong: one of the matrix text kinds of error_kind
  // (gridkit/utils/error.hpp), or already_set for the classic loadtxt.
  using Kind = error_kind;

  // what() becomes `who`, ": " and `message` (`message` alone for an empty
  // `who`); the accessors return the other arguments as given. Callers rarely
  // make one: the functions above do.
  text_file_error(Kind kind, std::string_view who, std::string_view message, std::string path,
                  std::int64_t line = 0, std::int64_t column = 0, std::string text = {},
                  std::error_code os_error = {}, std::uint64_t text_length = 0);

  // what(): the call's name and the diagnostic that the classic call writes
  // to standard error, without its final line-feed: "read_matrix: cannot
  // open 'a.txt': No such file or directory". Most are one line; a read
  // error names the place on a first line and says what is wrong on a
  // second, and a lack of memory for the matrix gives the shape and the
  // bytes asked for (in stop mode, loadtxt writes the three lines of its
  // documentation instead). Bytes of the file name and of the file that are
  // no printable ASCII are shown as \xHH, so a line-feed in what() only
  // ever separates its lines.

  // The file name as given (trailing blanks dropped), raw; empty for
  // parse_matrix.
  [[nodiscard]] const std::string& path() const noexcept { return path_; }
  // From 1; 0 where they do not apply. column() is the row's value (classic
  // rules) or field number (table rules) that could not be read, or the column
  // that usecols names beyond the table (negative when it counts from the end).
  [[nodiscard]] std::int64_t line() const noexcept { return line_; }
  [[nodiscard]] std::int64_t column() const noexcept { return column_; }
  // The offending value or field, escaped as in what() and cut to 40 bytes of
  // the file; empty for the other kinds.
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  // not_a_number: the offending value's whole length in bytes of the file,
  // of which text() shows at most 40 (0 for an empty field); 0 for the other
  // kinds.
  [[nodiscard]] std::uint64_t text_length() const noexcept { return text_length_; }
  // The operating system's reason; empty where there is none.
  [[nodiscard]] std::error_code os_error() const noexcept { return os_error_; }
  // what() without the routine name and ": " that lead it, for a program that
  // puts its own name first ("cannot open 'a.txt': No such file or
  // directory").
  [[nodiscard]] const char* message() const noexcept;

 private:
  std::size_t who_size_;
  std::string path_;
  std::int64_t line_;
  std::int64_t column_;
  std::string text_;
  std::error_code os_error_;
  std::uint64_t text_length_;
};

}  // namespace gridkit
