// The picture is never held whole: the tile engine hands over each tile's
// colours as soon as they are settled, and the tile's text goes straight into
// the file at its own place (the text's layout is fixed-width, see
// PictureText, and a .npy file's values follow a header of a fixed length,
// see PictureNpy) while other tiles still compute. A FIFO or a device cannot
// take writes out of order; there a finished tile's colours wait until every
// earlier tile has been written.
#include "run.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "escape_tiles.hpp"
#include "escape_time.hpp"
#include "grid_parameters.hpp"
#include "gridkit/utils.hpp"
#include "gridkit/utils/output_file.hpp"
#include "picture_bytes.hpp"
#include "progress_bar.hpp"
#include "run_job.hpp"
#include "run_limits.hpp"
#include "text_queue.hpp"
#include "window_tag.hpp"

namespace fractal {

namespace {

using detail::PictureBytes;
using detail::TextQueue;

// Into a regular file, neighbouring tiles' texts wait for each other to be
// written together in runs of at least this many bytes (four texts of the
// matrix text, thirteen of .npy values): on ext4, 106 KB writes cost about
// 1.5 times as much as runs of four or more, there and at the rename.
constexpr std::size_t merged_write_bytes = std::size_t{400} << 10;

// A failed write of the picture, with its errno: thrown out of the tile
// engine, which stops every thread before it is rethrown.
struct WriteFailure {
  int err;
};

// Writes every tile's text into `out` as tiles are finished. Into a regular
// file, threads format their tiles in parallel and queue the texts, and
// whichever thread finds the writing free writes every text queued: one
// writer at a time keeps the file's lock uncontended, and no thread waits
// for the writing unless every text is queued. Into a FIFO or a device, a
// tile whose predecessors are not all written leaves its colours waiting,
// and the thread that writes its predecessor writes it too. The first failed
// write throws WriteFailure out of finished(), on that thread and on every
// other at its next tile, so that the work stops at once.
class PictureWriter {
 public:
  PictureWriter(gridkit::OutputFile& out, const PictureBytes& bytes, std::uint64_t tiles,
                int threads, std::size_t tile_points)
      : out_(out), text_(bytes) {
    const std::string& header = bytes.header();
    if (out.positional()) {
      if (const int err = out_.write_at(0, header.data(), header.size()); err != 0) record(err);
      queue_ = std::make_unique<TextQueue>(
          bytes, threads, tile_points,
          [this](std::uint64_t offset, const iovec* parts, int count) {
            if (error() != 0) return;
            if (const int err = out_.write_at(offset, parts, count); err != 0) record(err);
          },
          merged_write_bytes);
    } else {
      if (const int err = out_.write(header.data(), header.size()); err != 0) record(err);
      const std::size_t room = bytes.room(tile_points);
      buffers_.resize(static_cast<std::size_t>(threads));
      for (auto& b : buffers_) b = std::make_unique_for_overwrite<char[]>(room);
      waiting_.resize(tiles);
    }
  }

  // Writes what waits: once the work is done. Throws WriteFailure.
  void flush() {
    if (queue_) queue_->flush();
    stop_if_failed();
  }

  // The points of a tile by their colours (classic values) or their values.
  template <class Points>
  void finished(int worker, std::uint64_t tile, std::uint64_t first, std::size_t count,
                const Points* points) {
    stop_if_failed();
    if (queue_) {
      queue_->add(first, count, points);
      stop_if_failed();
      return;
    }
    const std::lock_guard<std::mutex> hold(order_lock_);
    if (tile != next_) {
      Waiting& copy = waiting_[tile];
      copy.first = first;
      copy.count = count;
      copy.held = true;
      auto& kept = std::get<std::unique_ptr<Points[]>>(copy.points);
      kept = std::make_unique_for_overwrite<Points[]>(count);
      std::memcpy(kept.get(), points, count * sizeof(Points));
      return;
    }
    write_in_order(worker, first, count, points);
    for (++next_; next_ < waiting_.size() && waiting_[next_].held; ++next_) {
      Waiting& w = waiting_[next_];
      auto& kept = std::get<std::unique_ptr<Points[]>>(w.points);
      write_in_order(worker, w.first, w.count, kept.get());
      kept.reset();
      w.held = false;
    }
    stop_if_failed();
  }

 private:
  // 0, or the errno of the first failure.
  [[nodiscard]] int error() const noexcept { return error_.load(std::memory_order_relaxed); }

  void stop_if_failed() const {
    if (const int err = error(); err != 0) throw WriteFailure{err};
  }

  void record(int err) noexcept {
    int none = 0;
    error_.compare_exchange_strong(none, err, std::memory_order_relaxed);
  }

  template <class Points>
  void write_in_order(int worker, std::uint64_t first, std::size_t count, const Points* points) {
    char* const text = buffers_[static_cast<std::size_t>(worker)].get();
    const std::size_t length = text_.format(first, count, points, text);
    if (const int err = out_.write(text, length); err != 0) record(err);
  }

  struct Waiting {
    // The kind the run's points come in: colours or values.
    std::tuple<std::unique_ptr<std::uint8_t[]>, std::unique_ptr<double[]>> points;
    std::uint64_t first = 0;
    std::size_t count = 0;
    bool held = false;
  };

  gridkit::OutputFile& out_;
  const PictureBytes& text_;
  // Regular files: the texts queued for positional writes.
  std::unique_ptr<TextQueue> queue_;
  // FIFOs and devices: one text per thread, and the tiles' colours waiting.
  std::vector<std::unique_ptr<char[]>> buffers_;
  std::mutex order_lock_;
  std::vector<Waiting> waiting_;
  std::uint64_t next_ = 0;  // the tile to write next, in order
  std::atomic<int> error_{0};
};

gridkit::OutputOptions output_options(const RunConfig& config) {
  return {.sync = config.sync, .dash_is_stdout = true};
}

bool writes_stdout(const std::string& name) {
  return gridkit::OutputFile::descriptor_named(name, {.dash_is_stdout = true}) == STDOUT_FILENO;
}

// The run's work while its output files are open. A file that cannot be
// opened or written throws gridkit::text_file_error, memory that cannot be
// had std::bad_alloc, and the temporaries are removed on the way out.
void compute_and_save(const RunConfig& config, int& stdout_errno) {
  const auto width = static_cast<std::uint64_t>(config.width);
  const auto height = static_cast<std::uint64_t>(config.height);
  // Beyond what any file may hold, nothing is allocated or opened.
  const std::optional<std::uint64_t> file_bytes =
      PictureBytes::file_bytes(config.format, width, height);
  if (!file_bytes) {
    gridkit::fatal_diagnostic(
        {"fractal: cannot write '" + config.output + "': " + std::strerror(EFBIG)});
  }
  const std::uint64_t points = width * height;
  if (const std::string why = writes_stdout(config.output)
                                  ? std::string()
                                  : detail::free_space_problem(config.output, *file_bytes);
      !why.empty()) {
    gridkit::fatal_diagnostic({"fractal: " + why});
  }
  // The axes of linspace, each point computed when asked for: a row of any
  // width takes no memory.
  const detail::Axis x(config.x_min, config.x_max, width);
  const detail::Axis y(config.y_min, config.y_max, height);

  detail::TileJob job = detail::job_for(config);
  job.points = points;
  // Each thread has its own scratch and texts: no more of them than can work.
  const std::uint64_t tiles = (points + job.tile_points - 1) / job.tile_points;
  job.threads = detail::threads_to_start(gridkit::thread_count(), tiles);
  // Progress lines would be mixed into a file written to standard output.
  const bool quiet = config.quiet || writes_stdout(config.output) || writes_stdout(config.coord);
  job.progress = quiet ? nullptr : stdout;
  job.rounds = !quiet;
  job.storage_limit = detail::storage_limit();
  // Row-major order: the file's order.
  job.parameters = [&x, &y, width](std::uint64_t first, std::size_t count, double* cr,
                                   double* ci) {
    detail::grid_parameters(x, y, width, first, count, cr, ci);
  };

  // Both files are opened before the work, either refused at once; the
  // picture is written while it is computed, the window after it, and only
  // once both are whole are both renamed over their names.
  gridkit::OutputFile out("fractal", config.output, output_options(config));
  gridkit::OutputFile coord("fractal", config.coord, output_options(config));
  std::optional<detail::ProgressBar> bar;
  if (config.progress) bar.emplace(points);
  {
    const PictureBytes bytes(config.format, width, height);
    PictureWriter writer(out, bytes, tiles, job.threads, job.tile_points);
    const detail::TileValues values(config, job.threads, job.tile_points);
    job.finished = [&writer, &values, &bar](int worker, std::uint64_t tile, std::uint64_t first,
                                            std::size_t count, const detail::Settled& settled) {
      if (values.colours()) {
        writer.finished(worker, tile, first, count, settled.colour);
      } else {
        writer.finished(worker, tile, first, count, values.of(worker, count, settled));
      }
      if (bar) bar->add(count);
    };
    try {
      detail::escape_time_tiles(job);
      writer.flush();
    } catch (const WriteFailure& f) {
      out.fail(f.err);
    } catch (const detail::ProgressLost& lost) {
      // The temporaries go with their objects: both earlier files stay.
      stdout_errno = lost.err;
      return;
    }
  }
  if (job.progress != nullptr) {
    errno = 0;
    if (std::fputs(" Saving...\n", stdout) < 0 || std::fflush(stdout) != 0 ||
        std::ferror(stdout) != 0) {
      stdout_errno = errno != 0 ? errno : EIO;
      return;
    }
  }

  // The window, a matrix of 4 rows and 1 column.
  char text[detail::window_text_bytes];
  detail::window_text({config.x_min, config.x_max, config.y_min, config.y_max}, text);
  if (const int err = coord.write(text, sizeof text); err != 0) coord.fail(err);
  // The picture names its window, so that a reader can tell a pair split by
  // SIGKILL between the renames; where no attribute can be kept, it goes
  // without.
  (void)out.set_attribute(window_tag::attribute, std::string_view(text, sizeof text));
  gridkit::OutputFile::commit_pair(out, coord);
  if (bar) bar->done();
}

}  // namespace

void compute_rows(const RunConfig& config, std::uint64_t first_row, std::uint64_t rows,
                  double* out) {
  compute_rows(config, first_row, rows,
               [out](int, std::uint64_t first, std::size_t count, const double* values) {
                 std::memcpy(out + first, values, count * sizeof(double));
               });
}

namespace {

// compute_rows on at most `threads` threads; with `before_round`, in rounds,
// each asked for first: false stops the work there, which returns false.
bool compute_rows_on(const RunConfig& config, std::uint64_t first_row, std::uint64_t rows,
                     int threads, const RowValues& take,
                     const std::function<bool()>& before_round = {}) {
  const auto width = static_cast<std::uint64_t>(config.width);
  const detail::Axis x(config.x_min, config.x_max, width);
  const detail::Axis y(config.y_min, config.y_max, static_cast<std::uint64_t>(config.height));
  detail::TileJob job = detail::job_for(config);
  job.points = rows * width;
  const std::uint64_t tiles = (job.points + job.tile_points - 1) / job.tile_points;
  job.threads = detail::threads_to_start(threads, std::max<std::uint64_t>(tiles, 1));
  job.rounds = static_cast<bool>(before_round);
  bool stopped = false;
  if (before_round) {
    // The first round as long as about 2^26 point-iterations (some tens of
    // milliseconds): a shallow grid then runs in one round, without the
    // storage and steps of later ones. Later rounds take the engine's length.
    const std::uint64_t first_round =
        std::clamp<std::uint64_t>((std::uint64_t{1} << 26) / std::max<std::uint64_t>(job.points, 1),
                                  1, static_cast<std::uint64_t>(config.iterations));
    job.agree_round = [&before_round, &stopped, first_round](int first, int length) {
      if (length == 0) return 0;  // the work failed: nothing to agree
      stopped = !before_round();
      if (stopped) return 0;
      return first == 1 ? std::max(length, static_cast<int>(first_round)) : length;
    };
  }
  const std::uint64_t start = first_row * width;
  job.parameters = [&x, &y, width, start](std::uint64_t first, std::size_t count, double* cr,
                                          double* ci) {
    detail::grid_parameters(x, y, width, start + first, count, cr, ci);
  };
  const EscapeValues values(config.values, config.iterations, config.radius);
  std::vector<std::unique_ptr<double[]>> room(static_cast<std::size_t>(job.threads));
  for (auto& r : room) r = std::make_unique_for_overwrite<double[]>(job.tile_points);
  job.finished = [&values, &room, &take](int worker, std::uint64_t, std::uint64_t first,
                                         std::size_t count, const detail::Settled& s) {
    double* const mine = room[static_cast<std::size_t>(worker)].get();
    values.tile(count, s.colour, s.iteration, s.modulus, mine);
    take(worker, first, count, mine);
  };
  detail::escape_time_tiles(job);
  return !stopped;
}

// Thrown out of the tile engine when the caller's keep_going says to stop.
struct Stopped {};

}  // namespace

void compute_rows(const RunConfig& config, std::uint64_t first_row, std::uint64_t rows,
                  const RowValues& take) {
  compute_rows_on(config, first_row, rows, gridkit::thread_count(), take);
}

bool compute_grid(const RunConfig& config, int threads, double* out,
                  const std::function<bool()>& keep_going, StopCheck check) {
  // Worker 0 is the calling thread (the engine's own threads are 1, 2, ...).
  const RowValues take = [out, &keep_going](int worker, std::uint64_t first, std::size_t count,
                                            const double* values) {
    std::memcpy(out + first, values, count * sizeof(double));
    if (worker == 0 && !keep_going()) throw Stopped{};
  };
  if (check == StopCheck::tiles && !keep_going()) return false;
  const int on = threads == 0 ? gridkit::thread_count() : threads;
  const auto rows = static_cast<std::uint64_t>(config.height);
  if (check == StopCheck::rounds) {
    return compute_rows_on(
        config, 0, rows, on,
        [out](int, std::uint64_t first, std::size_t count, const double* values) {
          std::memcpy(out + first, values, count * sizeof(double));
        },
        keep_going);
  }
  try {
    compute_rows_on(config, 0, rows, on, take);
  } catch (const Stopped&) {
    return false;
  }
  return true;
}

int run(const RunConfig& config) {
  int stdout_errno = 0;
  try {
    compute_and_save(config, stdout_errno);
  } catch (const gridkit::text_file_error& e) {
    // Both files are closed by now, and their temporaries gone.
    gridkit::fatal_diagnostic({e.what()});
  } catch (const std::bad_alloc&) {
    gridkit::fatal_diagnostic({"fractal: cannot allocate the grids: Cannot allocate memory"});
  } catch (const detail::StorageLimit& e) {
    gridkit::fatal_diagnostic({"fractal: the points still computing need about " +
                               std::to_string(e.needed >> 20) + " MiB, more than the " +
                               std::to_string(e.limit >> 20) +
                               " MiB this machine's memory allows; --quiet or --progress "
                               "compute the picture tile by tile in little memory"});
  }
  // Lost progress lines fail the run, before either file is replaced.
  if (stdout_errno != 0) {
    gridkit::fatal_diagnostic(
        {std::string("fractal: cannot write to standard output: ") + std::strerror(stdout_errno)});
  }
  return 0;
}

}  // namespace fractal
