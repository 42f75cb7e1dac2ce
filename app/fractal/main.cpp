#include <csignal>

#include "run.hpp"

// Arguments are accepted and ignored: the program has no configuration.
int main() {
  // Past a file-size limit a write then fails with EFBIG and is reported like
  // any other write error, instead of the signal ending the process silently.
  std::signal(SIGXFSZ, SIG_IGN);
  return fractal::run();
}
