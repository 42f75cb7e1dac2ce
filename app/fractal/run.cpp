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

int run() {
  int stdout_errno = 0;
  try {
    gridkit::RealMatrix x(grid_points, grid_points);
    gridkit::RealMatrix y(grid_points, grid_points);
    {
      const gridkit::RealVector xs = gridkit::linspace(x_min, x_max, grid_points);
      const gridkit::RealVector ys = gridkit::linspace(y_min, y_max, grid_points);
      gridkit::meshgrid(xs, ys, x, y);
    }
    gridkit::RealMatrix logfractal(grid_points, grid_points);
    escape_time_fast(x, y, max_iterations, escape_radius, stdout, logfractal);

    std::fputs(" Saving...\n", stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      stdout_errno = errno != 0 ? errno : EIO;
    }
    gridkit::savetxt("fractal_ft.dat", logfractal);

    gridkit::RealMatrix coord(4, 1);
    coord(1, 1) = x_min;
    coord(2, 1) = x_max;
    coord(3, 1) = y_min;
    coord(4, 1) = y_max;
    gridkit::savetxt("coord_ft.dat", coord);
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
