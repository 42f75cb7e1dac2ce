// The table reader (loadtxt with LoadOptions) on arbitrary bytes, checked
// against a slow line-by-line reading of the same rules: both must agree on
// the shape, on every value bit for bit, and on where and why a table is bad
// (a NUL byte included).
// The first bytes choose the options (delimiter, comments marker, skiprows,
// max_rows, usecols), the rest is the text. The reader runs on the text as a
// regular file in chunks of a few bytes on one to three threads and, when it
// fits a pipe, through a pipe. The same bytes also build a table of numbers
// in the chosen layout with a few bytes changed. Each text is also read
// followed by NUL bytes without end. The reporting layer
// (parse_matrix) must give what the reader gives: the same matrix, or a
// text_file_error of the same kind and place.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "gridkit/matrix_text/format_field.hpp"
#include "gridkit/matrix_text/loadtxt.hpp"
#include "gridkit/matrix_text/read_matrix.hpp"
#include "gridkit/types.hpp"
#include "gridkit/utils/thread_count.hpp"
#include "gridkit/utils/whitechar.hpp"
#include "matrix_text/internal/table_reader.hpp"
#include "reader_fuzzing.hpp"
#include "support/real_oracle.hpp"

namespace {

using gridkit::LoadOptions;
using gridkit::detail::MatrixTextRead;
using gridkit::detail::MatrixTextTuning;
using gridkit::detail::ReadError;
using gridkit::fuzzing::check;
using gridkit::fuzzing::Run;
using gridkit::fuzzing::same;
using Status = gridkit::detail::MatrixTextRead::Status;

constexpr char delimiters[] = {'\0', ',', ';', '\t', ' ', 'x'};
constexpr const char* markers[] = {"", "#", "//", "# ", "1"};

// Options from the first bytes of the input.
LoadOptions options_from(std::string_view& bytes) {
  LoadOptions o;
  auto next = [&bytes]() -> unsigned {
    if (bytes.empty()) return 0;
    const auto b = static_cast<unsigned char>(bytes.front());
    bytes.remove_prefix(1);
    return b;
  };
  o.delimiter = delimiters[next() % std::size(delimiters)];
  o.comments = markers[next() % std::size(markers)];
  o.skiprows = static_cast<int>(next() % 4);
  o.max_rows = static_cast<long long>(next() % 6) - 1;
  // Columns 1 to 5 from the start, or -1 to -5 from the end.
  for (unsigned n = next() % 4; n > 0; --n) {
    const int k = static_cast<int>(next() % 10);
    o.usecols.push_back(k < 5 ? 1 + k : 4 - k);
  }
  return o;
}

// What the reader should give, found line by line.
struct Expected {
  bool ok = true;
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  std::vector<double> values;  // row by row
  ReadError error;
};

bool white_only(std::string_view s) {
  for (const char ch : s) {
    if (!gridkit::whitechar(ch)) return false;
  }
  return true;
}

std::string trimmed(std::string_view s) {
  std::size_t a = 0;
  std::size_t b = s.size();
  while (a < b && gridkit::whitechar(s[a])) ++a;
  while (b > a && gridkit::whitechar(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

std::vector<std::string> fields_of(std::string_view s, char delimiter) {
  std::vector<std::string> out;
  if (delimiter == '\0') {
    std::size_t i = 0;
    while (i < s.size()) {
      if (gridkit::whitechar(s[i])) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < s.size() && !gridkit::whitechar(s[j])) ++j;
      out.emplace_back(s.substr(i, j - i));
      i = j;
    }
    return out;
  }
  for (std::size_t start = 0;;) {
    const std::size_t d = s.find(delimiter, start);
    out.push_back(trimmed(s.substr(start, d == std::string_view::npos ? d : d - start)));
    if (d == std::string_view::npos) return out;
    start = d + 1;
  }
}

Expected expected_of(std::string_view text, const LoadOptions& o) {
  Expected e;
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t nl = text.find('\n', start);
    lines.emplace_back(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::int64_t fields = 0;
  std::int64_t first_line = 0;
  std::vector<int> use;
  auto fail = [&](gridkit::error_kind kind, std::int64_t line, std::int64_t column) {
    e.ok = false;
    e.error.kind = kind;
    e.error.line = line;
    e.error.column = column;
    e.error.first_fields = fields;
    e.error.first_line = first_line;
    return e;
  };
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto line_no = static_cast<std::int64_t>(k) + 1;
    if (o.max_rows >= 0 && e.rows == o.max_rows) break;
    // A line holding a NUL byte ends the read, skipped or not.
    if (lines[k].find('\0') != std::string::npos) {
      return fail(gridkit::error_kind::nul_byte, line_no, 0);
    }
    if (k < static_cast<std::size_t>(o.skiprows)) continue;
    std::string_view s = lines[k];
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    if (!o.comments.empty()) s = s.substr(0, s.find(o.comments));
    if (white_only(s)) continue;
    const std::vector<std::string> f = fields_of(s, o.delimiter);
    if (e.rows == 0) {
      fields = static_cast<std::int64_t>(f.size());
      first_line = line_no;
      for (const int u : o.usecols) {
        const std::int64_t k = u > 0 ? u - 1 : fields + u;
        if (k < 0 || k >= fields) return fail(gridkit::error_kind::bad_option, line_no, u);
        use.push_back(static_cast<int>(k));
      }
      if (use.empty()) {
        for (int j = 0; j < fields; ++j) use.push_back(j);
      }
      e.cols = static_cast<std::int64_t>(use.size());
    }
    std::vector<double> v(f.size());
    for (std::size_t j = 0; j < f.size(); ++j) {
      if (static_cast<std::int64_t>(j) == fields) {
        e.error.fields = static_cast<std::int64_t>(f.size());
        return fail(gridkit::error_kind::field_count, line_no, fields + 1);
      }
      if (f[j].empty()) return fail(gridkit::error_kind::not_a_number, line_no, j + 1);
      const bool wanted =
          o.usecols.empty() || std::find(use.begin(), use.end(), static_cast<int>(j)) != use.end();
      if (!wanted) continue;
      const auto x = gridkit::test::reference_value(f[j]);
      if (!x) {
        e.error.text = f[j].substr(0, gridkit::detail::max_error_text);
        return fail(gridkit::error_kind::not_a_number, line_no, j + 1);
      }
      v[j] = *x;
    }
    if (static_cast<std::int64_t>(f.size()) != fields) {
      e.error.fields = static_cast<std::int64_t>(f.size());
      return fail(gridkit::error_kind::field_count, line_no, e.error.fields + 1);
    }
    for (const int u : use) e.values.push_back(v[static_cast<std::size_t>(u)]);
    ++e.rows;
  }
  if (e.rows == 0) e.cols = 0;
  return e;
}

MatrixTextRead run_reader(std::string_view text, const LoadOptions& o, const Run& run,
                          gridkit::RealMatrix& d) {
  gridkit::set_thread_count(run.threads);
  const int fd = gridkit::fuzzing::text_fd(text, run.through_pipe);
  const MatrixTextRead r = gridkit::detail::read_table(fd, d, o, run.tuning);
  close(fd);
  return r;
}

// The reader's result r and matrix d against what the text should give.
void check_result(const MatrixTextRead& r, const gridkit::RealMatrix& d, const Expected& e) {
  if (e.ok) {
    check(r.status == Status::ok);
    check(d.is_set() && d.rows() == e.rows && d.cols() == e.cols);
    for (std::int64_t i = 0; i < e.rows; ++i) {
      for (std::int64_t j = 0; j < e.cols; ++j) {
        check(same(d(static_cast<int>(i + 1), static_cast<int>(j + 1)),
                   e.values[static_cast<std::size_t>(i * e.cols + j)]));
      }
    }
    return;
  }
  check(r.status == Status::bad_text && !d.is_set());
  const ReadError& got = r.error;
  check(got.kind == e.error.kind);
  check(got.line == e.error.line && got.column == e.error.column);
  if (got.kind == gridkit::error_kind::field_count) {
    check(got.fields == e.error.fields);
    check(got.first_fields == e.error.first_fields && got.first_line == e.error.first_line);
  }
  if (got.kind == gridkit::error_kind::bad_option) check(got.first_fields == e.error.first_fields);
  if (got.kind == gridkit::error_kind::not_a_number) check(got.text == e.error.text);
}

void check_text(std::string_view text, const LoadOptions& o, const Run& run) {
  gridkit::RealMatrix d;
  const MatrixTextRead r = run_reader(text, o, run, d);
  check_result(r, d, expected_of(gridkit::fuzzing::after_byte_order_mark(text), o));
}

// The text, then NUL bytes, through a pipe whose writer stays open: an input
// without end. The read must end at the first NUL byte with what the text
// and one NUL byte give; a read that goes on waits for ever (a timeout).
void check_endless(std::string_view text, const LoadOptions& o) {
  if (text.size() > 16384) return;  // the pipe's buffer holds it and the NUL bytes
  std::string bytes(text);
  bytes.append(4096, '\0');
  int ends[2];
  check(pipe2(ends, O_CLOEXEC) == 0);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(ends[1], bytes.data() + done, bytes.size() - done);
    check(n > 0);
    done += static_cast<std::size_t>(n);
  }
  gridkit::set_thread_count(1);
  gridkit::RealMatrix d;
  const MatrixTextRead r = gridkit::detail::read_table(ends[0], d, o);
  close(ends[0]);
  close(ends[1]);
  const std::string ended = std::string(text) + '\0';
  check_result(r, d, expected_of(gridkit::fuzzing::after_byte_order_mark(ended), o));
}

// parse_matrix gives what the reader gives, as a matrix or a thrown error.
void check_layer(std::string_view text, const LoadOptions& o) {
  gridkit::RealMatrix core;
  const MatrixTextRead r = run_reader(text, o, Run{}, core);
  gridkit::fuzzing::check_layer(
      gridkit::fuzzing::through_layer([&] { return gridkit::parse_matrix(text, o); }), r, core);
}

void check_all_ways(std::string_view text, const LoadOptions& o) {
  gridkit::fuzzing::for_each_way(text, [&](const Run& run) { check_text(text, o, run); });
  check_endless(text, o);
  check_layer(text, o);
}

// Rows of numbers in the chosen layout (with blanks between them, either one
// blank or the writer's fields), with comment lines, blank lines and CR LF
// here and there, then a few bytes replaced, inserted or removed.
std::string table_text(FuzzedDataProvider& in, const LoadOptions& o) {
  static constexpr double few[] = {0.0, -0.0, 1.0, -2.5, 0.1, 1e300, 5e-324, INFINITY, NAN};
  static constexpr char bytes[] = {' ', '\t', ',', ';', '\n', '\r', '#',
                                   '/', '1', '.', 'e', 'x', '\0'};
  const std::string sep = o.delimiter == '\0' ? " " : std::string(1, o.delimiter);
  const int rows = in.ConsumeIntegralInRange(1, 6);
  const int cols = in.ConsumeIntegralInRange(1, 5);
  const bool writer = o.delimiter == '\0' && in.ConsumeBool();
  std::string text;
  for (int k = 0; k < o.skiprows; ++k) text += "skipped\n";
  for (int i = 0; i < rows; ++i) {
    if (in.ConsumeBool() && !o.comments.empty()) text += o.comments + " note\n";
    for (int j = 0; j < cols; ++j) {
      const double x = gridkit::fuzzing::draw_value(in, few);
      if (writer) {
        char field[gridkit::field_width];
        gridkit::format_field(x, field);
        text += ' ';
        text.append(field, sizeof field);
        continue;
      }
      char buf[40];
      const auto res = std::to_chars(buf, buf + sizeof buf, x);
      if (j > 0) text += sep;
      text.append(buf, res.ptr);
    }
    text += in.ConsumeBool() ? "\r\n" : "\n";
  }
  gridkit::fuzzing::damage(in, text, bytes);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::signal(SIGPIPE, SIG_IGN);  // a reader that stops at max_rows closes the pipe
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const LoadOptions o = options_from(bytes);
  check(gridkit::detail::check_load_options(o).empty());
  check_all_ways(bytes, o);
  FuzzedDataProvider in(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  check_all_ways(table_text(in, o), o);
  return 0;
}
