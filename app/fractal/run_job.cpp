/*
 * Turns a run's configuration into a tile engine job, then converts settled points into doubles in
 * per-worker buffers unless the picture stays colours.
 */
#include "run_job.hpp"

#include <string>

#include "gridkit/utils/stop_error.hpp"

namespace fractal::detail {

TileJob job_for(const RunConfig& config) {
  TileJob job;
  std::string problem;
  job.path = chosen_path(problem);
  if (!problem.empty()) {
    gridkit::fatal_diagnostic({"fractal: " + problem}, gridkit::error_kind::bad_argument);
  }
  job.iterations = config.iterations;
  job.radius = config.radius;
  // Count and smooth values are made from the iteration and modulus that of() passes on.
  job.record_escapes = config.values != ValueKind::classic;
  job.julia = config.julia;
  return job;
}

TileValues::TileValues(const RunConfig& config, int threads, std::size_t tile_points)
    : values_(config.values, config.iterations, config.radius) {
  // For classic values room_ stays empty, so of() would index past its end.
  if (colours()) return;
  room_.resize(static_cast<std::size_t>(threads));
  for (auto& r : room_) r = std::make_unique_for_overwrite<double[]>(tile_points);
}

const double* TileValues::of(int worker, std::size_t count, const Settled& settled) const noexcept {
  // Needs no lock while concurrent callers pass different worker numbers.
  double* const out = room_[static_cast<std::size_t>(worker)].get();
  values_.tile(count, settled.colour, settled.iteration, settled.modulus, out);
  return out;
}

}  // namespace fractal::detail
