// Support shared by the matrix text reader fuzzers: checks that abort, the
// ways one text is read, the check of the reporting layer against the core,
// and the small damage done to generated texts.
#pragma once

#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gridkit/types.hpp"
#include "gridkit/utils/text_file_error.hpp"
#include "matrix_text/internal/matrix_text_reader.hpp"

namespace gridkit::fuzzing {

inline void check(bool ok) {
  if (!ok) std::abort();
}

// The same bits, except that any NaN equals any NaN of the same sign.
inline bool same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) {
    return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
  }
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// What the reporting layer gives for a text: the matrix, or the
// text_file_error it throws. Any other exception escapes: a finding.
struct LayerResult {
  std::optional<RealMatrix> matrix;
  std::optional<text_file_error> error;
};

template <class Parse>
LayerResult through_layer(Parse&& parse) {
  LayerResult r;
  try {
    r.matrix = parse();
  } catch (const text_file_error& e) {
    r.error = e;
  }
  return r;
}

// Checks the layer's result against the core's read `core` of the same text:
// the same matrix bit for bit, or the error of the core's fault, on its line
// and column.
inline void check_layer(const LayerResult& got, const detail::MatrixTextRead& read,
                        const RealMatrix& core) {
  const bool core_ok = read.status == detail::MatrixTextRead::Status::ok;
  check(got.matrix.has_value() == core_ok && got.error.has_value() != core_ok);
  if (core_ok) {
    check(got.matrix->rows() == core.rows() && got.matrix->cols() == core.cols());
    for (std::size_t k = 0; k < core.size(); ++k) {
      check(same(got.matrix->data()[k], core.data()[k]));
    }
    return;
  }
  check(got.error->kind() == read.error.kind && got.error->line() == read.error.line &&
        got.error->column() == read.error.column);
}

// The text that the readers read: `text` without a byte-order mark at its start.
inline std::string_view after_byte_order_mark(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

// How a reader is run on one text.
struct Run {
  detail::MatrixTextTuning tuning;
  int threads = 1;
  bool through_pipe = false;
};

// A descriptor to read `text` from: a memory file, or the read end of a pipe
// that already holds all of it (the text must fit the pipe's buffer).
inline int text_fd(std::string_view text, bool through_pipe) {
  int fd = -1;
  int writer = -1;
  if (through_pipe) {
    int ends[2];
    check(pipe2(ends, O_CLOEXEC) == 0);
    fd = ends[0];
    writer = ends[1];
  } else {
    fd = memfd_create("reader_fuzzing", MFD_CLOEXEC);
    writer = fd;
  }
  check(fd >= 0);
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(writer, text.data() + done, text.size() - done);
    check(n > 0);
    done += static_cast<std::size_t>(n);
  }
  if (through_pipe) close(writer);
  return fd;
}

// Calls check_text(run) with a split and buffer drawn from the text's bytes,
// on one to three threads, and again through a pipe when the pipe holds the
// text whole.
template <class CheckText>
void for_each_way(std::string_view text, CheckText check_text) {
  std::uint64_t h = 14695981039346656037u;
  for (const char ch : text) h = (h ^ static_cast<unsigned char>(ch)) * 1099511628211u;
  Run run;
  run.tuning.chunk_bytes = static_cast<std::size_t>(h % 65);  // 0: the default split
  run.tuning.buffer_bytes = (h >> 8) % 2 == 0 ? detail::min_buffer_bytes : 0;
  run.threads = 1 + static_cast<int>((h >> 16) % 3);
  check_text(run);
  if (text.size() <= 16384) {
    run.through_pipe = true;
    check_text(run);
  }
}

// One of `few` (so that values repeat) or a double of raw bits.
inline double draw_value(FuzzedDataProvider& in, std::span<const double> few) {
  if (in.ConsumeBool()) return few[in.ConsumeIntegralInRange<std::size_t>(0, few.size() - 1)];
  const auto bits = in.ConsumeIntegral<std::uint64_t>();
  double x = 0;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// Up to three bytes of `text` replaced by, or inserted from, `bytes`, or
// removed.
inline void damage(FuzzedDataProvider& in, std::string& text, std::span<const char> bytes) {
  const int changes = in.ConsumeIntegralInRange(0, 3);
  for (int k = 0; k < changes && !text.empty(); ++k) {
    const auto at = in.ConsumeIntegralInRange<std::size_t>(0, text.size() - 1);
    const char b = bytes[in.ConsumeIntegralInRange<std::size_t>(0, bytes.size() - 1)];
    switch (in.ConsumeIntegralInRange(0, 2)) {
      case 0:
        text[at] = b;
        break;
      case 1:
        text.insert(at, 1, b);
        break;
      default:
        text.erase(at, 1);
    }
  }
}

}  // namespace gridkit::fuzzing
