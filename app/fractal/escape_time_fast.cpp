// The matrices' points in column-major order are the tile engine's sequence;
// a finished tile's records become values in place.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "escape_tiles.hpp"
#include "escape_time.hpp"

namespace fractal {

void escape_time_fast(KernelPath path, const gridkit::RealMatrix& x, const gridkit::RealMatrix& y,
                      int iterations, double radius, std::FILE* progress,
                      gridkit::RealMatrix& logfractal) {
  escape_values_fast(path, x, y, iterations, radius, EscapeRule{}, progress, logfractal);
}

void escape_values_fast(KernelPath path, const gridkit::RealMatrix& x,
                        const gridkit::RealMatrix& y, int iterations, double radius,
                        const EscapeRule& rule, std::FILE* progress, gridkit::RealMatrix& out) {
  const EscapeValues values(rule.values, iterations, radius);
  // Thread count, tile size and rounds keep their defaults: everything runs on the calling thread,
  // and rounds stay on because a job without them may not carry a progress stream.
  detail::TileJob job;
  job.path = path;
  job.iterations = iterations;
  job.radius = radius;
  job.points = x.size();
  // Classic values come from the colour alone, so recording is left off and the iteration and
  // modulus pointers reach the finished callback as nullptr.
  job.record_escapes = rule.values != ValueKind::classic;
  job.julia = rule.julia;
  job.progress = progress;
  // Flat offsets into column-major storage: with 3 rows, point 4 is row 1 of column 1. A tile's
  // coordinates are read again at each of its rounds, so x and y must not change until the engine
  // returns.
  job.parameters = [&](std::uint64_t first, std::size_t count, double* cr, double* ci) {
    std::memcpy(cr, x.data() + first, count * sizeof(double));
    std::memcpy(ci, y.data() + first, count * sizeof(double));
  };
  job.finished = [&](int, std::uint64_t, std::uint64_t first, std::size_t count,
                     const detail::Settled& s) {
    // Tiles cover disjoint ranges of out, so their order of finishing does not affect the result.
    values.tile(count, s.colour, s.iteration, s.modulus, out.data() + first);
  };
  detail::escape_time_tiles(job);
}

void escape_time_fast(const gridkit::RealMatrix& x, const gridkit::RealMatrix& y, int iterations,
                      double radius, std::FILE* progress, gridkit::RealMatrix& logfractal) {
  escape_time_fast(widest_path(), x, y, iterations, radius, progress, logfractal);
}

}  // namespace fractal
