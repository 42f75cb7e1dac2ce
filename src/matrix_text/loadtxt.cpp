#include "gridkit/matrix_text/loadtxt.hpp"

#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "gridkit/matrix_text/read_matrix.hpp"
#include "gridkit/utils/stop_error.hpp"
#include "matrix_text/internal/read_report.hpp"
#include "utils/internal/allocation_diagnostics.hpp"
#include "utils/internal/stop_error.hpp"
#include "utils/internal/file_name.hpp"

// The classic calls: read_matrix, and the process ended with the error it
// throws. A set d is refused where loadtxt's order puts it: for the classic
// rules after every failure to open or read the file, for the table rules
// right after the open.

namespace gridkit {
namespace {

[[noreturn]] void already_set() { detail::already_allocated("loadtxt", "At line 230 of file utils", "d"); }

[[noreturn]] void out_of_memory() {
  // The error itself could not be made.
  fatal_diagnostic({"loadtxt: Cannot allocate memory"});
}

}  // namespace

void loadtxt(std::string_view filename, RealMatrix& d) {
  const std::string name = detail::file_name(filename);
  try {
    RealMatrix m = read_matrix(name);
    if (d.is_set()) already_set();
    d = std::move(m);
  } catch (const text_file_error& e) {
    if (d.is_set() && e.kind() != text_file_error::Kind::cannot_read) already_set();
    detail::rethrow_or_exit(e);
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
}

void loadtxt(std::string_view filename, RealMatrix& d, const LoadOptions& options) {
  const std::string name = detail::file_name(filename);
  try {
    if (d.is_set()) {
      const detail::ReadSource src = detail::ReadSource::file(name);
      detail::throw_on_bad_options(options, src);
      const detail::ReadFile file(src);
      already_set();
    }
    d = read_matrix(name, options);
  } catch (const text_file_error& e) {
    detail::rethrow_or_exit(e);
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
}

}  // namespace gridkit
