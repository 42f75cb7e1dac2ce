// Internal: the escape-time computation of a sequence of points, cut into
// tiles of consecutive points that fit a core's cache, on several threads.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>

#include "escape_time.hpp"

namespace fractal::detail {

// Points per tile: a tile's work storage (about 53 bytes a point) stays
// within a core's second-level cache.
inline constexpr std::size_t default_tile_points = 4096;

// What a finished tile hands over, for each of its points k: colour[k] (255
// for a point never escaping) and, where the job records escapes and
// colour[k] is not 255, the iteration n of the escape and hypot(z_n), the
// modulus of the point's iterate then. Without recording both are nullptr.
struct Settled {
  const std::uint8_t* colour;
  const std::uint32_t* iteration;
  const double* modulus;
};

struct TileJob {
  KernelPath path = KernelPath::scalar;  // must run on this CPU
  int iterations = 0;
  double radius = 0.0;
  std::uint64_t points = 0;
  // Also record each escape's iteration and modulus (12 bytes more per point
  // of a tile's storage).
  bool record_escapes = false;
  // Set: z <- z*z + c with this c for every point, the point's coordinates
  // its first iterate; unset: c is the point's coordinates, and so is z at
  // first.
  std::optional<std::complex<double>> julia;
  std::size_t tile_points = default_tile_points;  // 1 ... 2^31
  int threads = 1;                                // at most this many, the caller's included
  std::FILE* progress = nullptr;                  // "Iteration n" lines; nullptr for none
  // False: no rounds (progress must be nullptr); each tile runs all its
  // iterations at once and is finished, so that storage is per thread only.
  bool rounds = true;
  // With rounds: the bytes the tiles kept between rounds may take, 0 for no
  // limit; past it the work stops with StorageLimit.
  std::uint64_t storage_limit = 0;
  // With rounds, when set: called on one thread before each round, with its
  // first iteration and the length the engine chose, before that round's
  // progress lines; returns the length to run (clamped to what is left), or
  // 0 to stop the work there without an error. After a failure the engine
  // calls it once with length 0 when rounds were still to come. For work
  // shared with other processes, which must agree on every round. Must not
  // throw.
  std::function<int(int first, int length)> agree_round;
  // Writes the coordinates of points [first, first + count) into cr[0, count)
  // and ci[0, count), the same each time. Called for a tile's points at the
  // start of each of its rounds, from any thread.
  std::function<void(std::uint64_t first, std::size_t count, double* cr, double* ci)> parameters;
  // Takes what tile `tile`, points [first, first + count), settled, once
  // every point is; called exactly once per tile, from any thread and for
  // different tiles at the same time. `worker` in [0, threads) names the
  // calling thread, for scratch of its own.
  std::function<void(int worker, std::uint64_t tile, std::uint64_t first, std::size_t count,
                     const Settled& settled)>
      finished;
};

// Thrown when the tiles kept between rounds would need more than
// job.storage_limit bytes: `needed` is the bytes they need, extrapolated from
// the tiles already started to all of them.
struct StorageLimit {
  std::uint64_t needed;
  std::uint64_t limit;
};

// Thrown when a progress line cannot be written: `err` is the errno.
struct ProgressLost {
  int err;
};

// The escape colours of job.points points, each computed as escape_time_plain
// computes it (colour 255 for a point never escaping, escape_colour(n,
// iterations) for one escaping at iteration n), with job.record_escapes also
// the iteration and modulus of each escape, handed to job.finished tile by
// tile, tile t holding points [t * tile_points, (t + 1) * tile_points).
//
// Without rounds, threads take the tiles one at a time in order, each running
// all its iterations in the thread's own storage. With them, iterations run
// in rounds: "Iteration n" for each n of a round is written to
// job.progress and flushed before any point starts iteration n (a point
// starts iteration 1 after its parameters are asked for), then every
// tile still holding a point inside the radius advances through the round's
// iterations. Rounds grow from 8 iterations, by at most twice, towards a
// fifth of a second each. A tile whose points have all escaped, or are proven
// never to (their orbits repeat), is finished at the end of that round, while
// others go on.
//
// Allocates per thread about 53 bytes per tile point, and with rounds, per
// tile that outlives its first round, at the end of that round, one byte per
// point (released when the work is done) and 20 per surviving point, freed
// as those points escape or are found to repeat (once half of a tile's
// have, and all when it is finished; the heap's free pages go back to the
// system between rounds); recording escapes adds 12 bytes per point to the
// first and to the thread's. An exception from
// either function, std::bad_alloc, StorageLimit or ProgressLost stops the
// work (no further tile starts) and is rethrown once every thread has
// stopped. Threads that cannot be started leave the work to those that
// could, at least the calling one.
void escape_time_tiles(const TileJob& job);

}  // namespace fractal::detail
