// fractal: the escape-time picture of the Mandelbrot set (options.hpp has
// its command line, run.hpp the run).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "escape_time.hpp"
#include "gridkit/utils.hpp"
#include "options.hpp"
#include "run.hpp"

namespace {

constexpr int bad_usage = 2;

// Writes --help's or --version's text; exit status 0 only once it is out.
int print(const std::string& text) {
  errno = 0;
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "fractal: cannot write to standard output: %s\n",
                 std::strerror(errno != 0 ? errno : EIO));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // No output file may take the place of a closed standard stream.
  if (!gridkit::OutputFile::open_standard_descriptors()) return 1;
  gridkit::OutputFile::remove_temporaries_on_signal();
  // Past a file-size limit a write then fails with EFBIG and is reported like
  // any other write error, instead of the signal ending the process silently.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  fractal::CommandLine line;
  if (const std::string why = fractal::parse_options(args, line); !why.empty()) {
    std::fprintf(stderr, "fractal: %s\nTry 'fractal --help'.\n", why.c_str());
    return bad_usage;
  }
  switch (line.action) {
    case fractal::CommandLine::Action::help:
      return print(fractal::usage());
    case fractal::CommandLine::Action::version:
      return print(fractal::version());
    case fractal::CommandLine::Action::run:
      break;
  }
  // A kernel path forced for tests and benchmarks must run here.
  std::string problem;
  (void)fractal::chosen_path(problem);
  if (!problem.empty()) {
    std::fprintf(stderr, "fractal: %s\n", problem.c_str());
    return 1;
  }
  gridkit::set_thread_count(line.threads);
  if (line.picture.path.empty()) return fractal::run(line.config);
  // The matrix of the picture's own grid, which fractal-png draws alike.
  if (line.matrix) {
    (void)fractal::run(fractal::sample_grid(line.config, line.picture.drawing.supersample));
  }
  return fractal::draw_png(line.config, line.picture);
}
