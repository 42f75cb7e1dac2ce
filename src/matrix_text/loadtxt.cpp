#include "gridkit/matrix_text/loadtxt.hpp"

#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "gridkit/utils/error.hpp"
#include "gridkit/utils/stop_error.hpp"
#include "matrix_text/internal/read_report.hpp"
#include "utils/internal/allocation_diagnostics.hpp"
#include "utils/internal/stop_error.hpp"
#include "utils/internal/file_name.hpp"

// The classic calls: read_matrix's reads under loadtxt's name, and the process
// ended with the error they throw (in stop mode) or that error thrown on. A
// set d is refused where loadtxt's order puts it: for the classic rules after
// every failure to open or read the file, for the table rules right after the
// open.

namespace gridkit {
namespace {

detail::ReadSource source(std::string_view filename) {
  detail::ReadSource src = detail::ReadSource::file(detail::file_name(filename), "loadtxt");
  src.stop_texts = get_failure_mode() == failure_mode::stop;
  return src;
}

[[noreturn]] void already_set() {
  detail::already_allocated("loadtxt", "At line 230 of file utils", "d");
}

[[noreturn]] void out_of_memory() {
  // The error itself could not be made.
  fatal_diagnostic({"loadtxt: Cannot allocate memory"}, error_kind::no_memory);
}

}  // namespace

void loadtxt(std::string_view filename, RealMatrix& d) {
  try {
    const detail::ReadSource src = source(filename);
    RealMatrix m = detail::read_file(src);
    if (d.is_set()) already_set();
    d = std::move(m);
  } catch (const text_file_error& e) {
    if (d.is_set() && e.kind() != error_kind::cannot_read) already_set();
    detail::rethrow_or_exit(e);
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
}

void loadtxt(std::string_view filename, RealMatrix& d, const LoadOptions& options) {
  try {
    const detail::ReadSource src = source(filename);
    if (d.is_set()) {
      detail::throw_on_bad_options(options, src);
      const detail::ReadFile file(src);
      already_set();
    }
    d = detail::read_file(src, options);
  } catch (const text_file_error& e) {
    detail::rethrow_or_exit(e);
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
}

}  // namespace gridkit
