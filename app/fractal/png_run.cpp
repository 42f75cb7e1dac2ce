// The picture goes band by band: a band of sample rows is computed on every
// thread, each finished tile's values coloured at once on the thread that
// computed them, then the band's rows, top first, go through the resampler
// (square pixels, supersampling) into the encoder, which deflates them on
// its own threads while the next band computes. So memory is a band, never
// the picture.
//
// A map that needs the distribution of all the values (histogram, linear,
// log, and every map of classic values) gets it from a first pass that
// computes every value and keeps only its ValueSummary. The other ways of
// having the distribution before the first row cost more than the second
// computation does: keeping the values for the drawing means writing 8
// bytes a point to a temporary file and reading them back, which at 8000 x
// 8000 (512 MB) took longer on the 15-core machine than computing the
// values again at 500 iterations (docs/performance.md has the figures), and
// it grows K^2-fold with the supersampling, to hundreds of GB for a large
// picture, where the first pass needs no space at all. Both passes compute
// the same bits, so the result is exact and deterministic either way.
#include "png_run.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gridkit/utils.hpp"
#include "gridkit/utils/output_file.hpp"
#include "png_stream.hpp"
#include "square_pixels.hpp"

namespace fractal {

namespace {

// Points a band holds at least (and K sample rows, whatever the width).
constexpr std::uint64_t band_points = std::uint64_t{1} << 21;

fractal_png::ValueKind png_kind(ValueKind kind) {
  switch (kind) {
    case ValueKind::count:
      return fractal_png::ValueKind::count;
    case ValueKind::smooth:
      return fractal_png::ValueKind::smooth;
    case ValueKind::classic:
      break;
  }
  return fractal_png::ValueKind::classic;
}

// Whether the map needs the picture's distribution of values.
bool needs_summary(fractal_png::ValueKind kind, const fractal_png::MapChoice& map) {
  return kind == fractal_png::ValueKind::classic || map.kind != fractal_png::MapKind::cycle;
}

// The summary of every value of the grid, gathered per thread and merged.
fractal_png::ValueSummary summarise(const RunConfig& grid, fractal_png::ValueKind kind,
                                    const fractal_png::MapChoice& map) {
  const auto height = static_cast<std::uint64_t>(grid.height);
  std::vector<fractal_png::ValueSummary> parts(static_cast<std::size_t>(gridkit::thread_count()),
                                               fractal_png::ValueSummary(kind, map));
  compute_rows(grid, 0, height,
               [&parts](int worker, std::uint64_t, std::size_t count, const double* values) {
                 parts[static_cast<std::size_t>(worker)].add({values, count});
               });
  for (std::size_t i = 1; i < parts.size(); ++i) parts[0].merge(parts[i]);
  return parts[0];
}

// Hands finished bands, in order, to `feed` on a thread of its own, so that
// the encoder takes one band's rows while the next band is computed: two
// buffers, one filled while the other is fed. A failure of `feed` is
// rethrown by the next call of fill() or finish(); the destructor stops and
// joins the thread.
class BandFeeder {
 public:
  using Feed = std::function<void(const std::uint8_t* rgb, std::uint64_t rows)>;

  BandFeeder(std::size_t bytes, Feed feed) : feed_(std::move(feed)) {
    for (auto& b : buffers_) {
      b.resize(bytes);
      free_.push_back(b.data());
    }
    thread_ = std::thread([this] { run(); });
  }
  BandFeeder(const BandFeeder&) = delete;
  BandFeeder& operator=(const BandFeeder&) = delete;
  ~BandFeeder() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // A buffer to fill, once one is free.
  std::uint8_t* fill() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return !free_.empty() || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    std::uint8_t* const b = free_.back();
    free_.pop_back();
    return b;
  }

  // The buffer from fill() holds `rows` rows: feed them in turn.
  void filled(std::uint8_t* rgb, std::uint64_t rows) {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      queue_.emplace_back(rgb, rows);
    }
    changed_.notify_all();
  }

  // Waits until every band filled is fed.
  void finish() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return free_.size() == buffers_.size() || failure_; });
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      changed_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      const auto [rgb, rows] = queue_.front();
      queue_.pop_front();
      if (!failure_ && !stopping_) {
        hold.unlock();
        try {
          feed_(rgb, rows);
        } catch (...) {
          hold.lock();
          failure_ = std::current_exception();
          hold.unlock();
        }
        hold.lock();
      }
      free_.push_back(rgb);
      changed_.notify_all();
    }
  }

  Feed feed_;
  std::array<std::vector<std::uint8_t>, 2> buffers_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::uint8_t*> free_;
  std::deque<std::pair<std::uint8_t*, std::uint64_t>> queue_;
  std::exception_ptr failure_;
  bool stopping_ = false;
  std::thread thread_;
};

void draw(const RunConfig& config, const PictureConfig& picture) {
  const RunConfig grid = sample_grid(config, picture.drawing.supersample);
  const fractal_png::PictureSize in{grid.width, grid.height};
  const fractal_png::PictureSize out = fractal_png::square_pixel_size(
      config.width, config.height, config.x_max - config.x_min, config.y_max - config.y_min);
  if (const std::string why = png_stream::size_problem(out.width, out.height); !why.empty()) {
    gridkit::fatal_diagnostic({"fractal: cannot draw '" + picture.path + "': " + why});
  }
  const auto width = static_cast<std::uint64_t>(grid.width);
  const auto height = static_cast<std::uint64_t>(grid.height);
  const auto k = static_cast<std::uint64_t>(picture.drawing.supersample);
  const std::uint64_t band = std::min(height, std::max(k, (band_points + width - 1) / width));

  // Opened first, so that a name refused fails the run before any work.
  gridkit::OutputFile file("fractal", picture.path, {.sync = config.sync, .dash_is_stdout = true});
  const fractal_png::ValueKind kind = png_kind(config.values);
  const fractal_png::MapChoice map = picture.drawing.map.value_or(fractal_png::default_map(kind));
  const fractal_png::ValueMap colours(
      needs_summary(kind, map) ? summarise(grid, kind, map) : fractal_png::ValueSummary(kind, map));

  png_stream::PngStream png(file, out.width, out.height, gridkit::thread_count());
  std::optional<fractal_png::RowResampler> resampler;
  if (!(in == out)) resampler.emplace(in, out);
  const std::size_t row_bytes = 3 * static_cast<std::size_t>(width);
  const auto to_png = [&png](std::span<const std::uint8_t> row) { png.add_rows(row.data(), 1); };
  BandFeeder feeder(static_cast<std::size_t>(band) * row_bytes,
                    [&](const std::uint8_t* rgb, std::uint64_t rows) {
                      if (!resampler) {
                        png.add_rows(rgb, static_cast<std::size_t>(rows));
                        return;
                      }
                      for (std::uint64_t r = 0; r < rows; ++r) {
                        resampler->add_row({rgb + r * row_bytes, row_bytes}, to_png);
                      }
                    });
  // The picture's top row is the grid's last.
  for (std::uint64_t top = height; top > 0;) {
    const std::uint64_t rows = std::min(band, top);
    top -= rows;
    std::uint8_t* const rgb = feeder.fill();
    compute_rows(
        grid, top, rows, [&](int, std::uint64_t first, std::size_t count, const double* values) {
          while (count > 0) {
            const std::uint64_t row = first / width;
            const std::uint64_t column = first % width;
            const std::size_t take = std::min<std::uint64_t>(count, width - column);
            std::uint8_t* const at = rgb + (rows - 1 - row) * row_bytes + 3 * column;
            fractal_png::colour_row(colours, *picture.drawing.colormap, picture.drawing.interior,
                                    {values, take}, {at, 3 * take});
            first += take;
            values += take;
            count -= take;
          }
        });
    feeder.filled(rgb, rows);
  }
  feeder.finish();
  png.finish();
  file.commit();
}

}  // namespace

RunConfig sample_grid(const RunConfig& config, int supersample) {
  RunConfig grid = config;
  grid.width = config.width * supersample;
  grid.height = config.height * supersample;
  return grid;
}

int draw_png(const RunConfig& config, const PictureConfig& picture) {
  try {
    draw(config, picture);
  } catch (const gridkit::text_file_error& e) {
    // The file is closed by now and its temporary gone.
    gridkit::fatal_diagnostic({e.what()});
  } catch (const std::bad_alloc&) {
    gridkit::fatal_diagnostic({"fractal: cannot allocate the picture: Cannot allocate memory"});
  }
  return 0;
}

}  // namespace fractal
