// Internal to gridkit's matrix text reader: what the table rules' readers
// share: the plan of a table (its options and the first row's fields), the
// conversion of one field, the usecols check. Not part of the public
// interface.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gridkit/matrix_text/loadtxt.hpp"
#include "gridkit/types.hpp"
#include "matrix_text/internal/read_window.hpp"
#include "matrix_text/internal/real_token.hpp"
#include "matrix_text/internal/table_reader.hpp"

namespace gridkit::detail {

// What every line needs to know about the table.
struct Plan {
  char delimiter = '\0';
  std::string_view comments;
  std::int64_t fields = 0;      // the first row's
  std::int64_t first_line = 0;  // the first row's line
  std::vector<int> use;         // field (from 0) of each result column; empty: all
  std::vector<char> wanted;     // per field: converted (only with `use`)
};

inline void set_text(ReadError& err, const char* first, const char* last) {
  err.text_length = static_cast<std::uint64_t>(last - first);
  err.text.assign(first, std::min(static_cast<std::size_t>(last - first), max_error_text));
}

// Converts the field [s, t) (trimmed, not empty) into x.
inline bool convert(const char* s, const char* t, double& x) noexcept {
  const char* q = parse_plain_decimal(s, t, x);
  return q == t || parse_real(s, t, x);
}

// Sets up plan.use and plan.wanted from usecols; false with err set when a
// number is beyond the field count.
inline bool pick_columns(const std::vector<int>& usecols, Plan& plan, ReadError& err) {
  if (usecols.empty()) return true;
  plan.wanted.assign(static_cast<std::size_t>(plan.fields), 0);
  for (const int u : usecols) {
    if (u > plan.fields) {
      err.kind = ReadError::Kind::no_column;
      err.line = plan.first_line;
      err.column = u;
      err.first_fields = plan.fields;
      err.first_line = plan.first_line;
      return false;
    }
    plan.use.push_back(u - 1);
    plan.wanted[static_cast<std::size_t>(u - 1)] = 1;
  }
  return true;
}

inline std::int64_t result_cols(const Plan& plan) noexcept {
  return plan.use.empty() ? plan.fields : static_cast<std::int64_t>(plan.use.size());
}

inline MatrixTextRead bad_row(MatrixTextRead r, const ReadError& error) {
  r.status = MatrixTextRead::Status::bad_text;
  r.error = error;
  return r;
}

// Reads the table on a stream (a non-seekable input), once, sequentially.
MatrixTextRead read_stream_table(const Input& in, RealMatrix& d, const LoadOptions& o,
                                 const MatrixTextTuning& tuning);

}  // namespace gridkit::detail
