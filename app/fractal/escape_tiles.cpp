// Each tile starts in the first round from its parameters, in the calling
// thread's scratch: the many points that escape within a few iterations never
// leave the cache, and only the survivors are copied to storage of the tile's
// own, sized to them: iterates and positions, not parameters, which are asked
// for again. Each later round steps a tile's points in the thread's scratch
// too and copies the survivors back, to smaller storage once half of them
// have left, whether they escaped or were found to repeat. Within a round
// threads take the remaining tiles one at a time, so cheap and dear tiles
// balance out; a barrier ends the round, and its last thread to arrive writes
// the next round's progress lines. Round length follows the measured time so
// that a large run shows progress several times a second while a small one
// pays for few barriers. Without rounds (no progress lines to keep in step)
// each tile runs to its end in its thread's scratch, and no tile keeps
// storage at all.
#include "escape_tiles.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "fast_kernel.hpp"
#include "utils/internal/parallel.hpp"

namespace fractal::detail {

namespace {

// Writes the progress lines of iterations [from, to], each flushed; throws
// ProgressLost at the first that fails.
void write_lines(std::FILE* progress, int from, int to) {
  if (progress == nullptr) return;
  for (int n = from; n <= to; ++n) {
    errno = 0;
    if (std::fprintf(progress, "Iteration %d\n", n) < 0 || std::fflush(progress) != 0 ||
        std::ferror(progress) != 0) {
      throw ProgressLost{errno != 0 ? errno : EIO};
    }
  }
}

constexpr int first_round = 8;
constexpr double round_seconds = 0.2;

const PathPasses& passes_for(KernelPath path) noexcept {
  switch (path) {
    case KernelPath::scalar:
      return scalar_passes;
    case KernelPath::sse2:
      return sse2_passes;
    case KernelPath::avx2:
      return avx2_passes;
    case KernelPath::avx512:
      return avx512_passes;
  }
  return scalar_passes;
}

// A list's five arrays carved from one block, each for `capacity` entries
// (doubles first, so that every array is aligned).
ActiveList carve(std::byte* block, std::size_t capacity) noexcept {
  auto* const zr = reinterpret_cast<double*>(block);
  double* const zi = zr + capacity;
  double* const cr = zi + capacity;
  double* const ci = cr + capacity;
  return {zr, zi, cr, ci, reinterpret_cast<std::uint32_t*>(ci + capacity), 0};
}
constexpr std::size_t entry_bytes = 4 * sizeof(double) + sizeof(std::uint32_t);

// What a tile records of its points: colours, and when escapes are recorded
// their iterations and moduli, carved from one block of bytes(points,
// record) bytes (moduli first, so that every array is aligned).
struct Records {
  std::uint8_t* colour = nullptr;
  std::uint32_t* iteration = nullptr;
  double* modulus = nullptr;

  static std::size_t bytes(std::size_t points, bool record) noexcept {
    return eights(points) + (record ? points * sizeof(double) + eights(4 * points) : 0);
  }
  static Records carve(std::byte* block, std::size_t points, bool record) noexcept {
    Records r;
    if (record) {
      r.modulus = reinterpret_cast<double*>(block);
      r.iteration = reinterpret_cast<std::uint32_t*>(r.modulus + points);
      block += points * sizeof(double) + eights(4 * points);
    }
    r.colour = reinterpret_cast<std::uint8_t*>(block);
    return r;
  }
  // n bytes rounded up to whole doubles, so that what follows stays aligned.
  static std::size_t eights(std::size_t n) noexcept { return (n + 7) / 8 * 8; }
  void copy_to(const Records& to, std::size_t points) const noexcept {
    std::memcpy(to.colour, colour, points);
    if (modulus == nullptr) return;
    std::memcpy(to.iteration, iteration, points * sizeof *iteration);
    std::memcpy(to.modulus, modulus, points * sizeof *modulus);
  }
  [[nodiscard]] Settled settled() const noexcept { return {colour, iteration, modulus}; }
};

// The pass over a tile's records.
Pass pass_for(const EscapeTest& test, const TileJob& job, const Records& r) noexcept {
  Pass pass{test, job.iterations, r.colour, r.iteration, r.modulus};
  if (job.julia) {
    pass.julia = true;
    pass.c_re = job.julia->real();
    pass.c_im = job.julia->imag();
  }
  return pass;
}

// The fill and step that record what the job asks for.
PathPasses::Fill fill_for(const PathPasses& p, const TileJob& job) noexcept {
  return job.record_escapes ? p.fill_recording : p.fill;
}
PathPasses::Step step_for(const PathPasses& p, const TileJob& job) noexcept {
  return job.record_escapes ? p.step_recording : p.step;
}

// One thread's room for a tile in its first round.
struct Scratch {
  Scratch(std::size_t points, bool record)
      : parameters(std::make_unique_for_overwrite<double[]>(2 * points)),
        list_block(std::make_unique_for_overwrite<std::byte[]>(points * entry_bytes)),
        records_block(std::make_unique_for_overwrite<std::byte[]>(Records::bytes(points, record))),
        list(carve(list_block.get(), points)),
        records(Records::carve(records_block.get(), points, record)) {}
  std::unique_ptr<double[]> parameters;  // cr, then ci
  std::unique_ptr<std::byte[]> list_block;
  std::unique_ptr<std::byte[]> records_block;
  ActiveList list;
  Records records;
};

// What a tile keeps of a point still inside between rounds: its iterate and
// its position in the tile. Its parameter is asked for again each round.
constexpr std::size_t kept_entry_bytes = 2 * sizeof(double) + sizeof(std::uint32_t);

// A tile between rounds: its records in one block, and the points still
// inside in another, sized to them and made smaller as they leave.
struct Tile {
  std::unique_ptr<std::byte[]> records_block;
  Records records;
  std::unique_ptr<std::byte[]> list_block;
  double* zr = nullptr;  // then zi, then the positions, `capacity` of each
  std::size_t capacity = 0;
  std::size_t count = 0;
  bool started = false;
  bool finished = false;

  [[nodiscard]] double* zi() const noexcept { return zr + capacity; }
  [[nodiscard]] std::uint32_t* index() const noexcept {
    return reinterpret_cast<std::uint32_t*>(zr + 2 * capacity);
  }
};

class Engine {
 public:
  explicit Engine(const TileJob& job)
      : job_(job),
        fill_(fill_for(passes_for(job.path), job)),
        step_(step_for(passes_for(job.path), job)),
        test_(job.radius),
        tile_points_(std::max<std::size_t>(job.tile_points, 1)),
        tiles_((job.points + tile_points_ - 1) / tile_points_),
        state_(tiles_) {
    alive_.resize(tiles_);
    for (std::uint64_t t = 0; t < tiles_; ++t) alive_[t] = t;
  }

  void run() {
    const std::uint64_t wanted = static_cast<std::uint64_t>(std::max(job_.threads, 1));
    const int threads = static_cast<int>(std::clamp<std::uint64_t>(tiles_, 1, wanted));
    scratch_.reserve(static_cast<std::size_t>(threads));
    for (int w = 0; w < threads; ++w) scratch_.emplace_back(tile_points_, job_.record_escapes);
    last_ = agreed(1, std::min(job_.iterations, first_round));
    if (last_ == 0) return;  // stopped before the start
    announce(1, last_);
    round_start_ = std::chrono::steady_clock::now();

    std::barrier sync(threads, [this]() noexcept { next_round(); });
    auto body = [this, &sync](int worker) { work(worker, sync); };
    gridkit::detail::HelperThreads pool(body);
    // Fewer threads than asked for: those running share the tiles.
    const auto started = static_cast<int>(pool.start(static_cast<std::size_t>(threads - 1))) + 1;
    for (int missing = started; missing < threads; ++missing) sync.arrive_and_drop();
    work(0, sync);
    pool.join();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  template <class Barrier>
  void work(int worker, Barrier& sync) {
    Scratch& scratch = scratch_[static_cast<std::size_t>(worker)];
    for (;;) {
      while (!failed_.load(std::memory_order_relaxed)) {
        const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= alive_.size()) break;
        try {
          advance(alive_[i], scratch, worker);
        } catch (...) {
          record(std::current_exception());
        }
      }
      sync.arrive_and_wait();
      if (done_) return;
    }
  }

  void record(std::exception_ptr e) {
    const std::lock_guard<std::mutex> hold(error_lock_);
    if (!error_) error_ = std::move(e);
    failed_.store(true, std::memory_order_relaxed);
  }

  // Writes the progress lines of iterations [from, to], each flushed; a
  // failure stops the work before any tile advances further.
  void announce(int from, int to) noexcept {
    try {
      write_lines(job_.progress, from, to);
    } catch (...) {
      record(std::current_exception());
    }
  }

  // Runs on one thread once every thread has finished the round.
  void next_round() noexcept {
    if (last_ >= job_.iterations) {
      done_ = true;
      return;
    }
    if (failed_.load(std::memory_order_relaxed)) {
      done_ = true;
      if (job_.agree_round) job_.agree_round(last_ + 1, 0);
      return;
    }
    std::erase_if(alive_, [this](std::uint64_t t) { return state_[t].finished; });
    trim();
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - round_start_).count();
    round_start_ = now;
    const int length = last_ - first_ + 1;
    // Aim at round_seconds from this round's pace, growing at most twofold.
    int next = length > INT_MAX / 2 ? INT_MAX : 2 * length;
    if (seconds > 0.0) {
      const double fit = round_seconds / seconds * length;
      if (fit < next) next = std::max(1, static_cast<int>(fit));
    }
    first_ = last_ + 1;
    const int agreed_length = agreed(first_, std::min(next, job_.iterations - last_));
    if (agreed_length == 0) {
      done_ = true;
      return;
    }
    last_ = first_ - 1 + agreed_length;
    next_.store(0, std::memory_order_relaxed);
    announce(first_, last_);
  }

  // Hands the heap's free pages back to the system once the points that
  // left have freed enough of them, while every other thread waits at the
  // round's barrier: each page handed back interrupts every thread of the
  // process.
  void trim() noexcept {
#if defined(__GLIBC__)
    constexpr std::uint64_t trim_from = std::uint64_t{4} << 20;
    if (freed_.load(std::memory_order_relaxed) < trim_from) return;
    ::malloc_trim(0);
    freed_.store(0, std::memory_order_relaxed);
#endif
  }

  // The length of the round from iteration `first`, as the job's agreement
  // has it (at most what is left), or `length`.
  int agreed(int first, int length) const noexcept {
    if (!job_.agree_round) return length;
    return std::clamp(job_.agree_round(first, length), 0, job_.iterations - first + 1);
  }

  // Counts `bytes` more kept between rounds, against the job's limit. Only
  // first rounds keep storage, and tiles start in order, so the need of all
  // tiles is extrapolated from those started.
  void keep(std::uint64_t bytes) {
    const std::uint64_t kept = kept_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    if (job_.storage_limit == 0 || kept <= job_.storage_limit) return;
    const std::uint64_t started = std::max<std::uint64_t>(next_.load(std::memory_order_relaxed), 1);
    const double share = static_cast<double>(tiles_) / static_cast<double>(started);
    throw StorageLimit{static_cast<std::uint64_t>(static_cast<double>(kept) * std::max(share, 1.0)),
                       job_.storage_limit};
  }

  // Takes tile t through this round's iterations, in the thread's scratch.
  void advance(std::uint64_t t, Scratch& scratch, int worker) {
    Tile& tile = state_[t];
    const std::uint64_t first = t * tile_points_;
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(tile_points_, job_.points - first));
    const Records& records = tile.started ? tile.records : scratch.records;
    const Pass pass = pass_for(test_, job_, records);
    double* const cr = scratch.parameters.get();
    double* const ci = cr + count;
    job_.parameters(first, count, cr, ci);
    ActiveList list = scratch.list;
    if (!tile.started) {
      list.count = fill_(pass, cr, ci, count, list);
    } else {
      list.count = tile.count;
      std::memcpy(list.zr, tile.zr, tile.count * sizeof(double));
      std::memcpy(list.zi, tile.zi(), tile.count * sizeof(double));
      std::memcpy(list.index, tile.index(), tile.count * sizeof(std::uint32_t));
      for (std::size_t e = 0; e < tile.count; ++e) {
        list.cr[e] = pass.julia ? pass.c_re : cr[list.index[e]];
        list.ci[e] = pass.julia ? pass.c_im : ci[list.index[e]];
      }
    }
    if (list.count > 0) list.count = step_(pass, first_, last_, list);
    if (list.count == 0 || last_ == job_.iterations) {
      // The tile's records stay until the engine goes, when one thread is
      // left: the finished tile's consumer may still read them, and no
      // tile allocates after its first round, so this adds nothing to the
      // peak. Its points' storage goes back to the heap.
      job_.finished(worker, t, first, count, records.settled());
      tile.finished = true;
      release(tile, 0);
      return;
    }
    if (!tile.started) {
      const std::size_t record_bytes = Records::bytes(count, job_.record_escapes);
      keep(record_bytes + list.count * kept_entry_bytes);
      tile.records_block = std::make_unique_for_overwrite<std::byte[]>(record_bytes);
      tile.records = Records::carve(tile.records_block.get(), count, job_.record_escapes);
      scratch.records.copy_to(tile.records, count);
      tile.started = true;
    } else {
      // Points that have left (escaped, or found in a cycle) free their
      // storage once they are half of it.
      release(tile, list.count);
    }
    if (tile.list_block == nullptr) {
      tile.capacity = list.count;
      tile.list_block = std::make_unique_for_overwrite<std::byte[]>(list.count * kept_entry_bytes);
      tile.zr = reinterpret_cast<double*>(tile.list_block.get());
    }
    tile.count = list.count;
    std::memcpy(tile.zr, list.zr, list.count * sizeof(double));
    std::memcpy(tile.zi(), list.zi, list.count * sizeof(double));
    std::memcpy(tile.index(), list.index, list.count * sizeof(std::uint32_t));
  }

  // Frees the storage of tile's points when `live` of them take at most half
  // of it, for an allocation to be made for them; counts the bytes freed.
  void release(Tile& tile, std::size_t live) noexcept {
    if (tile.list_block == nullptr || live * 2 > tile.capacity) return;
    const std::uint64_t bytes = (tile.capacity - live) * kept_entry_bytes;
    kept_.fetch_sub(bytes, std::memory_order_relaxed);
    freed_.fetch_add(bytes, std::memory_order_relaxed);
    tile.list_block.reset();
    tile.zr = nullptr;
    tile.capacity = 0;
  }

  const TileJob& job_;
  const PathPasses::Fill fill_;
  const PathPasses::Step step_;
  const EscapeTest test_;
  const std::size_t tile_points_;
  const std::uint64_t tiles_;
  std::vector<Tile> state_;
  std::vector<Scratch> scratch_;        // one per thread
  std::vector<std::uint64_t> alive_;    // tiles to advance this round
  std::atomic<std::size_t> next_{0};    // the next of alive_ to take
  std::atomic<std::uint64_t> kept_{0};  // bytes of the tiles' own storage
  std::atomic<std::uint64_t> freed_{0};  // bytes of it freed since the heap was last trimmed
  int first_ = 1;                       // this round's iterations, first_ ... last_
  int last_ = 0;
  std::chrono::steady_clock::time_point round_start_;
  bool done_ = false;
  std::atomic<bool> failed_{false};
  std::mutex error_lock_;
  std::exception_ptr error_;
};

// Without rounds: every thread takes the next tile and runs it to its end in
// its own scratch, so nothing outlives a tile.
class WholeTiles {
 public:
  explicit WholeTiles(const TileJob& job)
      : job_(job),
        fill_(fill_for(passes_for(job.path), job)),
        step_(step_for(passes_for(job.path), job)),
        test_(job.radius),
        tile_points_(std::max<std::size_t>(job.tile_points, 1)),
        tiles_((job.points + tile_points_ - 1) / tile_points_) {}

  void run() {
    const std::uint64_t wanted = static_cast<std::uint64_t>(std::max(job_.threads, 1));
    const int threads = static_cast<int>(std::clamp<std::uint64_t>(tiles_, 1, wanted));
    // Each thread makes its scratch at its first tile, on its own heap.
    std::vector<std::optional<Scratch>> scratch(static_cast<std::size_t>(threads));
    gridkit::detail::parallel_for(tiles_, threads, [&](int worker, std::size_t t) {
      std::optional<Scratch>& own = scratch[static_cast<std::size_t>(worker)];
      if (!own) own.emplace(tile_points_, job_.record_escapes);
      run_tile(t, *own, worker);
    });
  }

 private:
  void run_tile(std::uint64_t t, Scratch& scratch, int worker) {
    const std::uint64_t first = t * tile_points_;
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(tile_points_, job_.points - first));
    double* const cr = scratch.parameters.get();
    double* const ci = cr + count;
    job_.parameters(first, count, cr, ci);
    const Pass pass = pass_for(test_, job_, scratch.records);
    ActiveList list = scratch.list;
    list.count = fill_(pass, cr, ci, count, list);
    if (list.count > 0) step_(pass, 1, job_.iterations, list);
    job_.finished(worker, t, first, count, scratch.records.settled());
  }

  const TileJob& job_;
  const PathPasses::Fill fill_;
  const PathPasses::Step step_;
  const EscapeTest test_;
  const std::size_t tile_points_;
  const std::uint64_t tiles_;
};

}  // namespace

void escape_time_tiles(const TileJob& job) {
  if (job.iterations < 1 || job.points == 0) {
    // Nothing to iterate: every point keeps 255 (and every line is written).
    write_lines(job.progress, 1, job.iterations);
    const std::size_t size = std::max<std::size_t>(job.tile_points, 1);
    const std::vector<std::uint8_t> unmarked(size, 255);
    for (std::uint64_t first = 0, t = 0; first < job.points; first += size, ++t) {
      job.finished(0, t, first,
                   static_cast<std::size_t>(std::min<std::uint64_t>(size, job.points - first)),
                   {unmarked.data(), nullptr, nullptr});
    }
    return;
  }
  if (job.rounds) {
    Engine(job).run();
  } else {
    WholeTiles(job).run();
  }
}

}  // namespace fractal::detail
