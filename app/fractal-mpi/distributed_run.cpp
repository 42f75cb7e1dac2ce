// Each rank runs the tile engine over the points of its own tiles, as one
// sequence: local tile k is global tile rank + k * ranks, and only the last
// global tile can be short, so the local tiles line up with the engine's.
#include "distributed_run.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "escape_tiles.hpp"
#include "escape_time.hpp"
#include "grid_parameters.hpp"
#include "gridkit/mpi/collective_error.hpp"
#include "gridkit/mpi/shared_output_file.hpp"
#include "gridkit/utils/output_file.hpp"
#include "gridkit/utils/text_file_error.hpp"
#include "gridkit/utils/thread_count.hpp"
#include "picture_bytes.hpp"
#include "picture_text.hpp"
#include "progress_bar.hpp"
#include "run_job.hpp"
#include "run_limits.hpp"
#include "text_queue.hpp"
#include "utils/internal/stop_error.hpp"

namespace fractal {

namespace {

using detail::PictureBytes;
using detail::TextQueue;
constexpr const char* who = "fractal-mpi";

// The rounds' agreement: rank 0's length for each round, or a stop from any
// rank. Rank 0 writes the round's lines before it tells the others.
class Rounds {
 public:
  Rounds(MPI_Comm comm, int rank, int iterations, bool lines)
      : comm_(comm), rank_(rank), iterations_(iterations), lines_(lines) {}

  int operator()(int first, int length) noexcept {
    if (rank_ == 0 && length > 0 && lines_) {
      for (int n = first; n < first + length; ++n) std::printf("Iteration %d\n", n);
      std::fflush(stdout);
    }
    const int mine[2] = {length == 0 ? 1 : 0, rank_ == 0 ? length : 0};
    int all[2] = {0, 0};
    MPI_Allreduce(mine, all, 2, MPI_INT, MPI_MAX, comm_);
    if (all[0] != 0) {
      stopped_ = true;
      return 0;
    }
    end_ = first + all[1] - 1;
    return all[1];
  }

  // A rank with no tiles follows the rounds to their end.
  void follow() noexcept {
    while (!stopped_ && end_ < iterations_) (*this)(end_ + 1, 1);
  }

  // After a failure of this rank: the others learn of it at their next round.
  void leave() noexcept {
    if (!stopped_ && end_ < iterations_) (*this)(end_ + 1, 0);
  }

 private:
  MPI_Comm comm_;
  int rank_;
  int iterations_;
  bool lines_;
  bool stopped_ = false;
  int end_ = 0;  // the last iteration agreed
};

}  // namespace

int run_distributed(MPI_Comm comm, const RunConfig& config) {
  int rank = 0;
  int ranks = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &ranks);
  const auto width = static_cast<std::uint64_t>(config.width);
  const auto height = static_cast<std::uint64_t>(config.height);

  // Refused up front, as by fractal: rank 0 tells.
  std::string refusal;
  const std::optional<std::uint64_t> file_bytes =
      PictureBytes::file_bytes(config.format, width, height);
  if (config.output == "-" || config.coord == "-") {
    // Ranks write at offsets: standard output cannot take that.
    refusal = "cannot write '-': the ranks write files at offsets, not standard output";
  } else if (!file_bytes) {
    refusal = "cannot write '" + config.output + "': " + std::strerror(EFBIG);
  } else if (rank == 0) {
    refusal = detail::free_space_problem(config.output, *file_bytes);
  }
  int refused = refusal.empty() ? 0 : 1;
  MPI_Allreduce(MPI_IN_PLACE, &refused, 1, MPI_INT, MPI_MAX, comm);
  if (refused != 0) {
    // The name as fractal shows it: every byte that is no printable ASCII as \xHH.
    if (rank == 0) std::fprintf(stderr, "%s: %s\n", who, gridkit::detail::escaped(refusal).c_str());
    return 2;
  }

  const std::uint64_t points = width * height;
  detail::TileJob job = detail::job_for(config);
  const std::uint64_t tile = job.tile_points;
  const std::uint64_t tiles = (points + tile - 1) / tile;
  const auto r = static_cast<std::uint64_t>(rank);
  const auto n = static_cast<std::uint64_t>(ranks);
  const std::uint64_t mine = tiles > r ? (tiles - r + n - 1) / n : 0;
  const bool owns_last = mine > 0 && (tiles - 1) % n == r;
  const std::uint64_t local_points =
      mine == 0 ? 0 : (mine - 1) * tile + (owns_last ? points - (tiles - 1) * tile : tile);
  auto global_first = [=](std::uint64_t local) {
    return (r + local / tile * n) * tile + local % tile;
  };

  // Both files are opened before the work, and either refused at once, as by
  // fractal. The window's file (rank 0's alone) is written first; a failure
  // there fails the picture too, and it is renamed only after the picture.
  const gridkit::OutputOptions options{.sync = config.sync};
  gridkit::mpi::SharedOutputFile out(comm, who, config.output, options);
  std::optional<gridkit::OutputFile> coord;
  std::string pair_error;
  if (rank == 0) {
    try {
      coord.emplace(who, config.coord, options);
      char text[detail::window_text_bytes];
      detail::window_text({config.x_min, config.x_max, config.y_min, config.y_max}, text);
      if (const int err = coord->write(text, sizeof text); err != 0) coord->fail(err);
    } catch (const gridkit::text_file_error& e) {
      pair_error = e.what();
      coord.reset();
    }
    if (!pair_error.empty()) out.fail("the window's file failed");
  }
  int opened = out.error().empty() ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &opened, 1, MPI_INT, MPI_MIN, comm);
  Rounds rounds(comm, rank, config.iterations, !config.quiet);
  std::optional<detail::ProgressBar> bar;
  if (opened != 0) {
    try {
      const detail::Axis x(config.x_min, config.x_max, width);
      const detail::Axis y(config.y_min, config.y_max, height);
      job.points = local_points;
      job.threads =
          detail::threads_to_start(gridkit::thread_count(), std::max<std::uint64_t>(mine, 1));
      job.rounds = !config.quiet;
      job.storage_limit = detail::storage_limit();
      if (job.rounds) {
        job.agree_round = [&rounds](int first, int length) { return rounds(first, length); };
      }
      job.parameters = [&](std::uint64_t first, std::size_t count, double* cr, double* ci) {
        // One call covers part of one tile: consecutive points of the grid.
        detail::grid_parameters(x, y, width, global_first(first), count, cr, ci);
      };
      const PictureBytes bytes(config.format, width, height);
      // The header (a .npy file's, of a fixed length) is rank 0's.
      if (rank == 0) out.write_at(0, bytes.header().data(), bytes.header().size());
      TextQueue texts(
          bytes, job.threads, tile, [&out](std::uint64_t offset, const iovec* parts, int count) {
            // The file keeps the first failure and writes no more.
            for (int k = 0; k < count; ++k) {
              out.write_at(offset, static_cast<const char*>(parts[k].iov_base), parts[k].iov_len);
              offset += parts[k].iov_len;
            }
          });
      if (rank == 0 && config.progress) bar.emplace(local_points);
      const detail::TileValues values(config, job.threads, tile);
      job.finished = [&](int worker, std::uint64_t, std::uint64_t first, std::size_t count,
                         const detail::Settled& settled) {
        if (values.colours()) {
          texts.add(global_first(first), count, settled.colour);
        } else {
          texts.add(global_first(first), count, values.of(worker, count, settled));
        }
        if (bar) bar->add(count);
      };
      if (local_points == 0) {
        if (job.rounds) rounds.follow();
      } else {
        detail::escape_time_tiles(job);
      }
      texts.flush();
    } catch (const std::bad_alloc&) {
      out.fail("cannot allocate the grids: Cannot allocate memory");
      rounds.leave();
    } catch (const detail::StorageLimit& e) {
      out.fail("the points still computing need about " + std::to_string(e.needed >> 20) +
               " MiB, more than the " + std::to_string(e.limit >> 20) +
               " MiB this machine's memory allows; --quiet or --progress compute the picture tile "
               "by tile in little memory");
      rounds.leave();
    }
  }
  if (rank == 0 && opened != 0 && !config.quiet) {
    std::fputs(" Saving...\n", stdout);
    std::fflush(stdout);
  }
  // Both files are finished before either is renamed, and renamed together,
  // by fractal's own code.
  try {
    out.finish();
    if (rank == 0) {
      try {
        gridkit::OutputFile::commit_pair(*out.local_file(), *coord);
      } catch (const gridkit::text_file_error& e) {
        pair_error = e.what();
      }
    }
    gridkit::mpi::agree(comm, pair_error);
  } catch (const gridkit::mpi::collective_error&) {
    // Every rank that failed says why (rank 0 the window's file's or the
    // renames' reason when those failed); the others only fail, but for a
    // file refused before the work, which gives 2 on every rank as a refused
    // picture does. The destructors take the temporaries away.
    const std::string& why = !pair_error.empty() ? pair_error : out.error();
    if (why.empty()) return opened == 0 ? 2 : 1;
    std::fprintf(stderr, "%s\n", why.c_str());
    return 2;
  }
  if (bar) bar->done();
  return 0;
}

}  // namespace fractal
