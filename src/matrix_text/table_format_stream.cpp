#include <climits>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "gridkit/matrix_text/loadtxt.hpp"
#include "matrix_text/internal/damage.hpp"
#include "matrix_text/internal/matrix_sink.hpp"
#include "matrix_text/internal/staging_sink.hpp"
#include "matrix_text/internal/stream_line.hpp"
#include "matrix_text/internal/table_format.hpp"
#include "matrix_text/internal/window.hpp"

namespace gridkit::detail {
namespace {

// Ends the read at a faulty row: the result as it stands.
bool fail_with(MatrixTextRead& r, const ReadError& error) {
  r.status = MatrixTextRead::Status::bad_text;
  r.error = error;
  return true;
}

// The first row's fields when usecols counts from the end, so that which
// fields are picked is known only at the row's end: every field is
// converted, and one that is no number is set aside (its field and text) and
// told as skipped, a fault only if its field is picked.
template <class Fields>
class SetAsideBad {
 public:
  SetAsideBad(Fields& fields, std::int64_t first,
              std::vector<std::pair<std::int64_t, ReadError>>& bad) noexcept
      : fields_(fields), f_(first), bad_(bad) {}

  FieldValue take(bool wanted, double& x, ReadError& /*err*/) {
    ReadError e;
    const FieldValue got = fields_.take(wanted, x, e);
    if (got != FieldValue::bad) return got;
    bad_.emplace_back(f_, std::move(e));
    return FieldValue::skipped;
  }
  bool next() {
    ++f_;
    return fields_.next();
  }
  std::int64_t count_rest() { return fields_.count_rest(); }

 private:
  Fields& fields_;
  std::int64_t f_;
  std::vector<std::pair<std::int64_t, ReadError>>& bad_;
};

}  // namespace

bool TableFormat::read_stream(Window& w, std::optional<StagingSink>& held, MatrixTextRead& r) {
  const LoadOptions& o = o_;
  if (o.max_rows == 0) return false;  // nothing is read: 0 x 0
  w.end_at_nul();
  Plan plan;  // its own: a regular file read again starts afresh
  plan.delimiter = o.delimiter;
  plan.comments = o.comments;
  StreamLines lines(w, o.delimiter, o.comments);
  std::int64_t line = 0;
  bool open_line = false;  // the last line passed over had no line-feed
  for (; line < o.skiprows && lines.at_line(); ++line) open_line = !lines.next_line();
  // A fault on the line of a NUL byte is that NUL byte's: the rest of the
  // line is looked at (it ends at the first NUL byte at the latest).
  auto fail_at = [&](const ReadError& error) {
    if (!lines.next_line() && w.hit_nul()) return fail_with(r, nul_error(line));
    return fail_with(r, error);
  };
  std::vector<double> vals;        // with usecols: a row's values, by field
  std::vector<char> first_wanted;  // with usecols: the fields picked, before the count
  bool from_end = false;           // a usecols number counts from the end
  for (const int u : o.usecols) {
    if (u < 0) {
      from_end = true;
      continue;
    }
    if (static_cast<std::size_t>(u) > first_wanted.size()) {
      first_wanted.resize(static_cast<std::size_t>(u));
    }
    first_wanted[static_cast<std::size_t>(u - 1)] = 1;
  }
  PieceField piece;
  std::int64_t cols = 0;
  std::int64_t last_row_line = 0;
  bool capped = false;  // the read stopped short of the input's end
  while (lines.at_line()) {
    ++line;
    if (o.max_rows >= 0 && r.rows == o.max_rows) {
      capped = true;
      break;
    }
    std::int64_t empty = 0;
    if (!lines.skip_blanks(false, &empty)) {
      open_line = !lines.next_line();
      continue;
    }
    std::int64_t f = 0;
    RowSlot slot{};
    if (r.rows == 0) {
      ReadError fault;
      const bool all = o.usecols.empty() || from_end;
      auto read_first = [&](auto& fields) {
        return read_row_fields<true>(
            fields, plan, line, empty,
            [&](std::int64_t k) {
              return all || (k < static_cast<std::int64_t>(first_wanted.size()) &&
                             first_wanted[static_cast<std::size_t>(k)] != 0);
            },
            [&](std::int64_t k, double x) {
              if (k >= static_cast<std::int64_t>(vals.size())) {
                vals.resize(static_cast<std::size_t>(k) + 1);
              }
              vals[static_cast<std::size_t>(k)] = x;
            },
            f, fault);
      };
      StreamFields fields(lines, piece, plan.delimiter);
      std::vector<std::pair<std::int64_t, ReadError>> bad;  // from_end: fields set aside
      bool ok = false;
      if (from_end) {
        SetAsideBad aside(fields, empty, bad);
        ok = read_first(aside);
      } else {
        ok = read_first(fields);
      }
      plan.fields = f;
      plan.first_line = line;
      if (!pick_columns(o.usecols, plan, r.error)) return fail_at(r.error);
      // The first picked field set aside is the fault if none comes before it.
      for (const auto& [k, e] : bad) {
        if (!ok && fault.column <= k + 1) break;
        if (plan.wanted[static_cast<std::size_t>(k)] == 0) continue;
        fault.kind = error_kind::not_a_number;
        fault.line = line;
        fault.column = k + 1;
        fault.text = e.text;
        fault.text_length = e.text_length;
        ok = false;
        break;
      }
      if (!ok) return fail_at(fault);
      cols = result_cols(plan);
      vals.resize(static_cast<std::size_t>(plan.fields));
      held.emplace(cols);
      slot = held->row(0);
      if (plan.use.empty()) {
        for (std::int64_t k = 0; k < cols; ++k) {
          slot.p[k * slot.stride] = vals[static_cast<std::size_t>(k)];
        }
      }
    } else {
      if (r.rows == INT_MAX) {  // no matrix holds more
        ++r.rows;
        capped = true;
        break;
      }
      slot = held->row(r.rows);
      const bool all = plan.use.empty();
      const bool ok = read_row_fields<false>(
          StreamFields(lines, piece, plan.delimiter), plan, line, empty,
          [&](std::int64_t k) { return all || plan.wanted[static_cast<std::size_t>(k)] != 0; },
          [&](std::int64_t k, double x) {
            if (all) {
              slot.p[k * slot.stride] = x;
            } else {
              vals[static_cast<std::size_t>(k)] = x;
            }
          },
          f, r.error);
      if (!ok) return fail_at(r.error);
    }
    for (std::size_t k = 0; k < plan.use.size(); ++k) {
      slot.p[static_cast<std::int64_t>(k) * slot.stride] = vals[plan.use[k]];
    }
    held->done(r.rows);
    ++r.rows;
    last_row_line = line;
    open_line = !lines.next_line();
  }
  r.cols = r.rows > 0 ? cols : 0;
  // The input ended at a NUL byte: on the line after the last one passed
  // over, unless that one was cut there. Past the last row of max_rows it
  // does not matter.
  if (w.hit_nul() && !capped) {
    const std::int64_t nul_line = open_line ? line : line + 1;
    if (o.max_rows < 0 || r.rows < o.max_rows || last_row_line == nul_line) {
      return fail_with(r, nul_error(nul_line));
    }
  }
  return false;
}

}  // namespace gridkit::detail
