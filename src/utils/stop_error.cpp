#include "gridkit/utils/stop_error.hpp"

#include <cstdio>
#include <cstdlib>

namespace gridkit {

void stop_error(std::string_view msg) {
  // Free-format record: one blank, the text, a newline.
  std::fputc(' ', stdout);
  std::fwrite(msg.data(), 1, msg.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  std::fputs("STOP 1\n", stderr);
  std::exit(1);
}

void fatal_diagnostic(std::initializer_list<std::string_view> lines) {
  std::fflush(stdout);
  for (std::string_view line : lines) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
  }
  std::exit(2);
}

}  // namespace gridkit
