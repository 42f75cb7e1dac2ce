// Internal to gridkit's matrix text readers: the table rules as a format of
// the chunked driver, and what its regular-file and stream reads share: the
// plan of a table (its options and the first row's fields), the conversion of
// one field, the usecols check. Not part of the public interface.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gridkit/matrix_text/loadtxt.hpp"
#include "gridkit/types.hpp"
#include "matrix_text/internal/chunked_reader.hpp"
#include "matrix_text/internal/matrix_sink.hpp"
#include "matrix_text/internal/row_fields.hpp"
#include "matrix_text/internal/scratch_pool.hpp"
#include "matrix_text/internal/staging_sink.hpp"
#include "matrix_text/internal/token.hpp"
#include "matrix_text/internal/window.hpp"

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

// The field (from 0) that usecols number u names in a row of `fields`
// fields: u from 1 at the start, or u from -1 at the end; -1 when there is
// none.
inline std::int64_t picked_field(int u, std::int64_t fields) noexcept {
  const std::int64_t k = u > 0 ? std::int64_t{u} - 1 : fields + u;
  return k >= 0 && k < fields ? k : -1;
}

// Sets up plan.use and plan.wanted from usecols; false with err set when a
// number is beyond the field count.
inline bool pick_columns(const std::vector<int>& usecols, Plan& plan, ReadError& err) {
  if (usecols.empty()) return true;
  plan.wanted.assign(static_cast<std::size_t>(plan.fields), 0);
  for (const int u : usecols) {
    const std::int64_t k = picked_field(u, plan.fields);
    if (k < 0) {
      err.kind = error_kind::bad_option;
      err.line = plan.first_line;
      err.column = u;
      err.first_fields = plan.fields;
      err.first_line = plan.first_line;
      return false;
    }
    plan.use.push_back(static_cast<int>(k));
    plan.wanted[static_cast<std::size_t>(k)] = 1;
  }
  return true;
}

inline std::int64_t result_cols(const Plan& plan) noexcept {
  return plan.use.empty() ? plan.fields : static_cast<std::int64_t>(plan.use.size());
}

// Reads a row field by field from `fields` (a LineFields or StreamFields at
// its first field), `empty` fields before it (white delimiters at a stream
// row's start). The first row (First) takes any number of fields and is read
// to the content's end even past a fault, for its field count decides which
// fault is reported; other rows take plan.fields. store(f, x) keeps the value
// of field f when wanted(f). Sets fields_read to the fields read; false with
// err set at the first fault.
// Every call of the walk is inlined: a row's fields are its hot loop.
template <bool First, class Fields, class Wanted, class Store>
[[gnu::flatten]] bool read_row_fields(Fields&& fields, const Plan& plan, std::int64_t line,
                                      std::int64_t empty, Wanted&& wanted, Store&& store,
                                      std::int64_t& fields_read, ReadError& err) {
  // Counted in a local, which stays in a register, and handed out at the end.
  std::int64_t f = 0;
  const bool ok = [&] {
    bool faulty = false;
    auto fault = [&](error_kind kind) {
      if (!faulty) {
        err.kind = kind;
        err.line = line;
        err.column = f + 1;
        faulty = true;
      }
      return First;  // whether to read on
    };
    auto wrong_count = [&](std::int64_t found) {
      err.fields = found;
      err.first_fields = plan.fields;
      err.first_line = plan.first_line;
      return fault(error_kind::field_count);
    };
    auto empty_field = [&] {
      if (!faulty) {  // an empty field is a value without text
        err.text.clear();
        err.text_length = 0;
      }
      return fault(error_kind::not_a_number);
    };
    if (empty > 0) {
      if (!empty_field()) return false;
      f = empty;
    }
    for (;;) {
      if (!First && f == plan.fields) return wrong_count(f + fields.count_rest());
      double x = 0;
      switch (fields.take(!faulty && wanted(f), x, err)) {
        case FieldValue::value:
          store(f, x);
          break;
        case FieldValue::skipped:
          break;
        case FieldValue::empty:
          if (!empty_field()) return false;
          break;
        case FieldValue::bad:
          if (!fault(error_kind::not_a_number)) return false;
          break;
      }
      ++f;
      if (!fields.next()) break;
    }
    if (!First && f != plan.fields) return wrong_count(f);
    return !faulty;
  }();
  fields_read = f;
  return ok;
}

// The table rules (loadtxt with LoadOptions) as a format of the chunked
// driver: every row is one line, split into fields by the options. `o`
// must outlive the format and have passed check_load_options.
class TableFormat {
 public:
  static constexpr bool field_caches = true;
  static constexpr bool refills_in_place = false;

  explicit TableFormat(const LoadOptions& o);

  Head begin(Window& w, MatrixTextRead& r, ChunkStart& start);
  void make_workers(std::size_t workers);
  ChunkCount count(Window& w, const ChunkSpan& span, const std::atomic<std::size_t>& first_stop);
  [[nodiscard]] std::int64_t rows_of(std::int64_t counted) const noexcept;
  static bool fillable(Window& /*w*/, MatrixTextRead& /*r*/) noexcept { return true; }
  ChunkFill fill(Scratch& s, int worker, const ChunkSpan& span, const ChunkPlace& at,
                 MatrixSink& sink, const FillProgress& progress);
  static void settle(Window& /*w*/, MatrixTextRead& /*r*/, std::uint64_t /*rows_end*/) noexcept {}
  // Reads a stream once, line by line and each line field by field, so that
  // no line is held whole. The first faulty row is the result when it is read.
  bool read_stream(Window& w, std::optional<StagingSink>& held, MatrixTextRead& r);

 private:
  const LoadOptions& o_;
  Plan plan_;                              // of the chunked read
  std::vector<std::vector<double>> vals_;  // with usecols: a row's values by field, per worker
};

}  // namespace gridkit::detail
