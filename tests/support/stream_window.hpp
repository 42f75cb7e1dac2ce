// Test support: what a stream reader sees of a long first line, a pipe fed
// by a thread of its own and the smallest read window over it.
#pragma once

#include <string>

#include "matrix_text/internal/input.hpp"
#include "matrix_text/internal/matrix_text_reader.hpp"
#include "matrix_text/internal/window.hpp"
#include "support/text_pipe.hpp"

namespace gridkit::test {

// " 0.25 1.25 2.25 ..." with `values` values and no line-feed: a line far
// longer than the smallest read buffer.
inline std::string wide_first_line(int values) {
  std::string text;
  for (int j = 0; j < values; ++j) text += " " + std::to_string(j) + ".25";
  return text;
}

// A pipe that carries `text`, described as a reader's input, and a window of
// the smallest buffer over it. described is describe_input's result (0 when
// it could be described).
struct StreamWindow {
  explicit StreamWindow(const std::string& text) : pipe(text) {}

  TextPipe pipe;
  detail::Input in;
  int described = detail::describe_input(pipe.fd(), in);
  detail::Window window{in, detail::min_buffer_bytes};
};

}  // namespace gridkit::test
