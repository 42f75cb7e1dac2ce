// The matrix text parsing core on arbitrary bytes, checked against a slow,
// line-by-line reading of the same rules built on strtod: both must agree on
// the shape, on every value bit for bit, and on where and why a file is bad
// (NUL bytes and a cut last line of the writer's layout included).
// The core reads the bytes as a regular file split into chunks of a few bytes
// (so that chunk and buffer boundaries fall everywhere) on one to three
// threads, and, when they fit a pipe, through a pipe. The same bytes also
// build a text in the writer's own layout with a few bytes changed. The
// reporting layer (parse_matrix) must give what the core gives: the same
// matrix, or a text_file_error of the same kind and place.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gridkit/matrix_text/read_matrix.hpp"
#include "gridkit/matrix_text/savetxt.hpp"
#include "gridkit/types.hpp"
#include "gridkit/utils/text.hpp"
#include "gridkit/utils/thread_count.hpp"
#include "gridkit/utils/whitechar.hpp"
#include "matrix_text/internal/matrix_text_reader.hpp"
#include "reader_fuzzing.hpp"
#include "support/real_oracle.hpp"

namespace {

using gridkit::detail::MatrixTextRead;
using gridkit::detail::MatrixTextTuning;
using gridkit::detail::ReadError;
using gridkit::fuzzing::check;
using gridkit::fuzzing::Run;
using gridkit::fuzzing::same;
using gridkit::test::reference_value;

struct Token {
  std::string text;  // "," for a comma that follows no value
  std::int64_t line;
  std::size_t end;  // offset in its line just past the token
};

struct Line {
  std::vector<Token> tokens;
};

// Lines split at line-feeds, a carriage return closing a line dropped.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    std::string line(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

Line tokens_of(const std::string& s, std::int64_t line_no) {
  Line line;
  bool after_value = false;
  std::size_t i = 0;
  while (i < s.size()) {
    if (gridkit::whitechar(s[i])) {
      ++i;
    } else if (s[i] == ',') {
      if (!after_value) line.tokens.push_back({",", line_no, i + 1});
      after_value = false;
      ++i;
    } else {
      std::size_t j = i;
      while (j < s.size() && !gridkit::whitechar(s[j]) && s[j] != ',') ++j;
      line.tokens.push_back({s.substr(i, j - i), line_no, j});
      after_value = true;
      i = j;
    }
  }
  return line;
}

struct Reference {
  std::int64_t rows = 0;
  std::int64_t cols = 0;
};

Reference reference_shape(const std::vector<Line>& lines, std::string_view first_line) {
  Reference ref;
  bool last_white = true;
  for (char ch : first_line) {
    if (last_white && !gridkit::whitechar(ch)) ++ref.cols;
    last_white = gridkit::whitechar(ch);
  }
  for (const Line& line : lines) {
    if (line.tokens.empty()) continue;
    if (!reference_value(line.tokens[0].text)) break;
    ++ref.rows;
  }
  return ref;
}

MatrixTextRead run_core(std::string_view text, const Run& run, gridkit::RealMatrix& d) {
  gridkit::set_thread_count(run.threads);
  const int fd = gridkit::fuzzing::text_fd(text, run.through_pipe);
  const MatrixTextRead r = gridkit::detail::read_matrix_text(fd, d, run.tuning);
  close(fd);
  return r;
}

void check_text(std::string_view text, const Run& run) {
  gridkit::RealMatrix d;
  const MatrixTextRead r = run_core(text, run, d);
  check(r.status == MatrixTextRead::Status::ok || r.status == MatrixTextRead::Status::bad_text);
  check(d.is_set() == (r.status == MatrixTextRead::Status::ok));

  text = gridkit::fuzzing::after_byte_order_mark(text);
  const std::vector<std::string> raw = split_lines(text);
  std::vector<Line> lines;
  for (std::size_t k = 0; k < raw.size(); ++k) {
    lines.push_back(tokens_of(raw[k], static_cast<std::int64_t>(k) + 1));
  }
  const Reference ref = reference_shape(lines, raw[0]);
  const bool ok = r.status == MatrixTextRead::Status::ok;
  if (ok) check(d.rows() == r.rows && d.cols() == r.cols);

  // The same reads, line by line: what they give, before the damage checks.
  bool want_ok = true;
  ReadError want;
  std::size_t failed_at = std::string::npos;  // a bad value: the offset past it in its line
  std::size_t next_line = 0;
  for (std::int64_t i = 1; want_ok && i <= ref.rows && ref.cols > 0; ++i) {
    std::size_t line = next_line;
    std::size_t tok = 0;
    for (std::int64_t j = 1; j <= ref.cols; ++j) {
      while (line < lines.size() && tok == lines[line].tokens.size()) ++line, tok = 0;
      if (line == lines.size()) {
        want_ok = false;
        want.kind = gridkit::error_kind::ends_inside_row;
        want.line = static_cast<std::int64_t>(lines.size());
        want.row = i;
        want.column = j;
        break;
      }
      const Token& t = lines[line].tokens[tok++];
      const auto v = reference_value(t.text);
      if (!v) {
        want_ok = false;
        want.kind = gridkit::error_kind::not_a_number;
        want.line = t.line;
        want.row = i;
        want.column = j;
        want.text = t.text.substr(0, gridkit::detail::max_error_text);
        want.text_length = t.text.size();
        failed_at = t.end;
        break;
      }
      if (ok) check(same(d(static_cast<int>(i), static_cast<int>(j)), *v));
    }
    next_line = line + 1;  // the rest of the row's last line is skipped
  }

  // A NUL byte met before the read's own failure (the read examines every
  // byte up to its end) fails it on its line; one beyond a read that went
  // through does too.
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    const std::size_t start = text.rfind('\n', nul);
    const std::size_t column = start == std::string_view::npos ? nul : nul - start - 1;
    const auto line = static_cast<std::int64_t>(
        std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n') + 1);
    // On the first line it wins at once: no earlier line can hold an error.
    if (want_ok || want.kind == gridkit::error_kind::ends_inside_row || line == 1 ||
        line < want.line || (line == want.line && column < failed_at)) {
      want_ok = false;
      want = ReadError{};
      want.kind = gridkit::error_kind::nul_byte;
      want.line = line;
    }
  }
  // Lines of the writer's length but a last one that is shorter and has no
  // line-feed: a cut file, unless the read failed on an earlier line.
  if (ref.cols > 0 && (want_ok || want.kind != gridkit::error_kind::nul_byte)) {
    const auto bytes = static_cast<std::size_t>(gridkit::detail::layout_line_bytes(ref.cols));
    std::size_t at = 0;
    std::int64_t full = 0;
    while (at < text.size() && text.find('\n', at) == at + bytes - 1) at += bytes, ++full;
    const std::size_t last = text.size() - at;
    if (full > 0 && last > 0 && last < bytes - 1 && text.find('\n', at) == std::string_view::npos &&
        (want_ok || want.line >= full + 1)) {
      want_ok = false;
      want = ReadError{};
      want.kind = gridkit::error_kind::truncated;
      want.line = full + 1;
    }
  }

  check(ok == want_ok);
  // A NUL byte ends the read at once, so the shape may stay unknown then;
  // on a stream it ends the row count too, where a failed row needs it.
  if (want_ok || (want.kind != gridkit::error_kind::nul_byte &&
                  !(nul != std::string_view::npos && run.through_pipe))) {
    check(r.rows == ref.rows);
    check(r.cols == ref.cols);
  }
  if (ok) return;
  const ReadError& err = r.error;
  check(err.kind == want.kind && err.line == want.line && err.row == want.row &&
        err.column == want.column && err.text == want.text && err.text_length == want.text_length);
}

// parse_matrix gives what the core gives, as a matrix or a thrown error.
void check_layer(std::string_view text) {
  gridkit::RealMatrix core;
  const MatrixTextRead r = run_core(text, Run{}, core);
  gridkit::fuzzing::check_layer(
      gridkit::fuzzing::through_layer([&] { return gridkit::parse_matrix(text); }), r, core);
}

void check_all_ways(std::string_view text) {
  gridkit::fuzzing::for_each_way(text, [&](const Run& run) { check_text(text, run); });
  check_layer(text);
}

// Rows of fields as savetxt writes them, values drawn from a few (so that
// fields repeat) or from raw bits, then a few bytes replaced, inserted or
// removed: lines that nearly keep the layout.
std::string layout_text(FuzzedDataProvider& in) {
  static constexpr double few[] = {0.0,   -0.0,   1.0,      -2.5,      0.1,
                                   1e300, 5e-324, INFINITY, -INFINITY, NAN};
  static constexpr char bytes[] = {' ', '\t', ',', '\n', '\r', '\0', '1', '.', 'e', 'D', '-', 'x'};
  const int rows = in.ConsumeIntegralInRange(1, 5);
  const int cols = in.ConsumeIntegralInRange(1, 5);
  std::string text;
  for (int i = 0; i < rows; ++i) {
    text += ' ';
    for (int j = 0; j < cols; ++j) {
      const double x = gridkit::fuzzing::draw_value(in, few);
      char field[gridkit::field_width];
      gridkit::format_field(x, field);
      text.append(field, sizeof field);
      text += j + 1 == cols ? '\n' : ' ';
    }
  }
  // Sometimes cut short, as a write that stopped would leave it.
  if (in.ConsumeBool()) text.resize(in.ConsumeIntegralInRange<std::size_t>(0, text.size()));
  gridkit::fuzzing::damage(in, text, bytes);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_all_ways(std::string_view(reinterpret_cast<const char*>(data), size));
  FuzzedDataProvider in(data, size);
  check_all_ways(layout_text(in));
  return 0;
}
