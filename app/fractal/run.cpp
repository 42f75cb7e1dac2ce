#include "run.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "escape_time.hpp"
#include "gridkit/mesh.hpp"
#include "gridkit/utils.hpp"
#include "window.hpp"

namespace fractal {

int run(const RunConfig& config) {
  int stdout_errno = 0;
  try {
    gridkit::RealMatrix x(config.height, config.width);
    gridkit::RealMatrix y(config.height, config.width);
    {
      const gridkit::RealVector xs = gridkit::linspace(config.x_min, config.x_max, config.width);
      const gridkit::RealVector ys = gridkit::linspace(config.y_min, config.y_max, config.height);
      gridkit::meshgrid(xs, ys, x, y);
    }
    gridkit::RealMatrix logfractal(config.height, config.width);
    escape_time_fast(x, y, config.iterations, config.radius, config.quiet ? nullptr : stdout,
                     logfractal);

    if (!config.quiet) {
      std::fputs(" Saving...\n", stdout);
      if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        stdout_errno = errno != 0 ? errno : EIO;
      }
    }
    gridkit::savetxt(config.output, logfractal);

    gridkit::RealMatrix coord(4, 1);
    coord(1, 1) = config.x_min;
    coord(2, 1) = config.x_max;
    coord(3, 1) = config.y_min;
    coord(4, 1) = config.y_max;
    gridkit::savetxt(config.coord, coord);
  } catch (const std::bad_alloc&) {
    gridkit::fatal_diagnostic({"fractal: cannot allocate the grids: Cannot allocate memory"});
  }
  // Lost progress lines are a failure too: the files are still written, but
  // the run does not report success.
  if (stdout_errno != 0) {
    gridkit::fatal_diagnostic(
        {std::string("fractal: cannot write to standard output: ") + std::strerror(stdout_errno)});
  }
  return 0;
}

}  // namespace fractal
