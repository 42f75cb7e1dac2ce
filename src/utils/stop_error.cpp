#include "gridkit/utils/stop_error.hpp"

#include <cstdio>
#include <cstdlib>

#include "utils/internal/diagnostic_text.hpp"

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
    // Lines carry file names and bytes from files: a control byte or one
    // above ASCII could drive the terminal, so it goes out as \xHH.
    std::size_t start = 0;
    for (std::size_t k = 0; k < line.size(); ++k) {
      const auto ch = static_cast<unsigned char>(line[k]);
      if (ch >= 0x20 && ch < 0x7F) continue;
      std::fwrite(line.data() + start, 1, k - start, stderr);
      std::fprintf(stderr, "\\x%02x", ch);
      start = k + 1;
    }
    std::fwrite(line.data() + start, 1, line.size() - start, stderr);
    std::fputc('\n', stderr);
  }
  std::exit(2);
}

}  // namespace gridkit

namespace gridkit::detail {

// Beside the other endings: every way gridkit ends the process is here.
void exit_with_diagnostic(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::exit(2);
}

}  // namespace gridkit::detail
