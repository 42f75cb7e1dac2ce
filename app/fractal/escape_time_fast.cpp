// The matrices' points in column-major order are the tile engine's sequence;
// a finished tile's colours become logarithms in place.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "escape_tiles.hpp"
#include "escape_time.hpp"

namespace fractal {

void escape_time_fast(KernelPath path, const gridkit::RealMatrix& x, const gridkit::RealMatrix& y,
                      int iterations, double radius, std::FILE* progress,
                      gridkit::RealMatrix& logfractal) {
  std::array<double, 256> logs{};
  // Colours are bytes, so 256 entries cover every index. Entry 0 is minus infinity, the result for
  // points escaping at iteration 1, since escape_colour(1, iterations) is 0; entry 255 serves
  // points that never escape.
  for (std::size_t c = 0; c < logs.size(); ++c) logs[c] = std::log(static_cast<double>(c));
  detail::TileJob job;
  job.path = path;
  job.iterations = iterations;
  job.radius = radius;
  job.points = x.size();
  job.progress = progress;
  // The references captured here and in job.finished stay valid because escape_time_tiles returns
  // only when the work is over. `first` is an offset in storage order, so x and y must share one
  // shape.
  job.parameters = [&](std::uint64_t first, std::size_t count, double* cr, double* ci) {
    std::memcpy(cr, x.data() + first, count * sizeof(double));
    std::memcpy(ci, y.data() + first, count * sizeof(double));
  };
  job.finished = [&](int, std::uint64_t, std::uint64_t first, std::size_t count,
                     const std::uint8_t* colour) {
    // Tiles cover separate ranges of points, so each output element is written once, whatever
    // order the tiles finish in.
    double* const out = logfractal.data() + first;
    for (std::size_t k = 0; k < count; ++k) out[k] = logs[colour[k]];
  };
  detail::escape_time_tiles(job);
}

void escape_time_fast(const gridkit::RealMatrix& x, const gridkit::RealMatrix& y, int iterations,
                      double radius, std::FILE* progress, gridkit::RealMatrix& logfractal) {
  escape_time_fast(widest_path(), x, y, iterations, radius, progress, logfractal);
}

KernelPath widest_path() noexcept {
  // SSE2 is part of every x86-64 CPU.
  return __builtin_cpu_supports("avx2") ? KernelPath::avx2 : KernelPath::sse2;
}

}  // namespace fractal
