#include "gridkit/utils/stop_error.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "utils/internal/stop_error.hpp"

// Every way gridkit ends the process is here, each behind the one test of the
// failure mode.

namespace gridkit {
namespace {

bool throwing() noexcept { return get_failure_mode() == failure_mode::throw_error; }

// Writes `line` to standard error as escaped() shows it, without the heap.
void write_escaped(std::string_view line) {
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

}  // namespace

void stop_error(std::string_view msg, error_kind kind) {
  if (throwing()) throw error(kind, std::string(msg));
  // Free-format record: one blank, the text, a newline.
  std::fputc(' ', stdout);
  std::fwrite(msg.data(), 1, msg.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  std::fputs("STOP 1\n", stderr);
  std::exit(1);
}

void fatal_diagnostic(std::initializer_list<std::string_view> lines, error_kind kind) {
  if (throwing()) {
    std::string what;
    bool first = true;
    for (const std::string_view line : lines) {
      if (!first) what += '\n';
      what += detail::escaped(line);
      first = false;
    }
    throw error(kind, what);
  }
  std::fflush(stdout);
  // Lines carry file names and bytes from files: a control byte or one above
  // ASCII could drive the terminal, so it goes out as \xHH.
  for (const std::string_view line : lines) write_escaped(line);
  std::exit(2);
}

}  // namespace gridkit

namespace gridkit::detail {

void rethrow_or_exit(const std::exception& e) {
  if (throwing()) throw;
  std::fflush(stdout);
  const std::string_view text = e.what();
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::exit(2);
}

}  // namespace gridkit::detail
