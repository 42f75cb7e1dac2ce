// Internal: the tile engine's job for a run's configuration, and the values
// of its finished tiles.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "escape_tiles.hpp"
#include "escape_values.hpp"
#include "run.hpp"

namespace fractal::detail {

// A job computing config's picture (kernel path, iterations, radius, Julia
// parameter, and the escapes recorded that its values need); the caller sets
// the points, threads, rounds and callbacks. The path is chosen_path()'s; when
// GRIDKIT_FRACTAL_KERNEL cannot be followed, stops with its problem
// (gridkit::fatal_diagnostic, bad_argument).
[[nodiscard]] TileJob job_for(const RunConfig& config);

// The values of finished tiles (EscapeValues::tile) for the count and smooth
// kinds, each worker into room of its own for one tile. Allocates that room
// for `threads` workers at construction; nothing for classic values, which
// stay colours.
class TileValues {
 public:
  TileValues(const RunConfig& config, int threads, std::size_t tile_points);

  // Whether the picture holds colours, whose text comes from a table.
  [[nodiscard]] bool colours() const noexcept { return values_.kind() == ValueKind::classic; }

  // The values of `count` settled points, in worker's room (valid until its
  // next call). Not for classic values.
  const double* of(int worker, std::size_t count, const Settled& settled) const noexcept;

 private:
  EscapeValues values_;
  std::vector<std::unique_ptr<double[]>> room_;
};

}  // namespace fractal::detail
