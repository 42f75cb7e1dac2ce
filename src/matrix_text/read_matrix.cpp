#include "gridkit/matrix_text/read_matrix.hpp"

#include <string_view>

#include "matrix_text/internal/input.hpp"
#include "matrix_text/internal/matrix_text_reader.hpp"
#include "matrix_text/internal/read_report.hpp"
#include "matrix_text/internal/table_reader.hpp"

namespace gridkit {
namespace {

// The classic read of `in`, or its error.
RealMatrix classic(const detail::Input& in, const detail::ReadSource& src) {
  RealMatrix d;
  const detail::MatrixTextRead r = detail::read_matrix_text(in, d);
  if (r.status != detail::MatrixTextRead::Status::ok) {
    throw detail::read_error(r, src, detail::ReadRules::classic);
  }
  return d;
}

RealMatrix table(const detail::Input& in, const LoadOptions& options,
                 const detail::ReadSource& src) {
  RealMatrix d;
  const detail::MatrixTextRead r = detail::read_table(in, d, options);
  if (r.status != detail::MatrixTextRead::Status::ok) {
    throw detail::read_error(r, src, detail::ReadRules::table);
  }
  return d;
}

// The input behind an open file, or the error of one that cannot be read.
detail::Input described(const detail::ReadFile& file, const detail::ReadSource& src) {
  detail::Input in;
  if (const int err = detail::describe_input(file.fd(), in); err != 0) {
    detail::MatrixTextRead r;
    r.status = detail::MatrixTextRead::Status::read_failed;
    r.os_error = err;
    throw detail::read_error(r, src, detail::ReadRules::classic);
  }
  return in;
}

}  // namespace

RealMatrix read_matrix(std::string_view path) {
  const detail::ReadSource src = detail::ReadSource::file(path);
  const detail::ReadFile file(src);
  return classic(described(file, src), src);
}

RealMatrix read_matrix(std::string_view path, const LoadOptions& options) {
  const detail::ReadSource src = detail::ReadSource::file(path);
  detail::throw_on_bad_options(options, src);
  const detail::ReadFile file(src);
  return table(described(file, src), options, src);
}

RealMatrix parse_matrix(std::string_view text) {
  return classic(detail::memory_input(text), detail::ReadSource::text());
}

RealMatrix parse_matrix(std::string_view text, const LoadOptions& options) {
  const detail::ReadSource src = detail::ReadSource::text();
  detail::throw_on_bad_options(options, src);
  return table(detail::memory_input(text), options, src);
}

}  // namespace gridkit
