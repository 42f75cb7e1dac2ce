// The picture goes band by band: a band of sample rows is computed on every
// thread, each finished tile's values coloured at once on the thread that
// computed them (or its values are read back and coloured on every thread,
// below), then a thread of its own hands the band's rows, top first, through
// the resampler (square pixels, supersampling) to the encoder, which
// deflates them on its own threads while the next band is made. So memory is
// two bands, never the picture.
//
// A map that needs the distribution of all the values (histogram, linear,
// log, and every map of classic values) gets it from a first pass over the
// whole grid, which keeps its ValueSummary and writes every value to an
// unnamed temporary file (O_TMPFILE in $TMPDIR, else /tmp, its room
// reserved at once); the drawing then reads the values back instead of
// computing them again. Computing them twice instead was measured too: at
// 8000 x 8000 and 500 iterations on the 15-core machine the second
// computation cost more than writing 8 bytes a point and reading them back
// (docs/performance.md has the figures), and the difference grows with the
// iterations. Where the file cannot be made or reserved, or would pass a
// quarter of the physical memory (so that it stays in the page cache, and
// no supersampled giant fills a disk), the values are computed twice: the
// two passes give the same bits, so the pixels are the same either way.
#include "png_run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "gridkit/utils.hpp"
#include "gridkit/utils/output_file.hpp"
#include "png_stream.hpp"
#include "run_limits.hpp"
#include "square_pixels.hpp"
#include "utils/internal/parallel.hpp"

namespace fractal {

namespace {

// Points a band holds at least (and K sample rows, whatever the width).
constexpr std::uint64_t band_points = std::uint64_t{1} << 21;

}  // namespace

fractal_png::ValueKind picture_kind(ValueKind kind) {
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

namespace {

// Whether the map needs the picture's distribution of values.
bool needs_summary(fractal_png::ValueKind kind, const fractal_png::MapChoice& map) {
  return kind == fractal_png::ValueKind::classic || map.kind != fractal_png::MapKind::cycle;
}

// A read of the temporary file that failed, with its errno.
struct SpillFailure {
  int err;
};

// The grid's values, row after row, in an unnamed temporary file.
class ValueSpill {
 public:
  // A file with room for `points` values, or none (whole() false) for no
  // points, or where it cannot be made or reserved, or would pass a quarter
  // of the memory.
  explicit ValueSpill(std::uint64_t points) noexcept {
    const std::uint64_t limit = detail::storage_limit() / 3;
    if (points == 0 || limit == 0 || points > limit / sizeof(double)) return;
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') dir = "/tmp";
    fd_ = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0 && ::posix_fallocate(fd_, 0, static_cast<off_t>(points * sizeof(double))) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ValueSpill(const ValueSpill&) = delete;
  ValueSpill& operator=(const ValueSpill&) = delete;
  ~ValueSpill() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Whether every value written so far is in the file.
  [[nodiscard]] bool whole() const noexcept { return fd_ >= 0 && !failed_.load(); }

  // Writes the values of points [first, first + count), from any thread; a
  // failure makes the file no longer whole.
  void write(std::uint64_t first, const double* values, std::size_t count) noexcept {
    if (!whole() || transfer(true, first, const_cast<double*>(values), count) != 0) {
      failed_.store(true);
    }
  }

  // Reads the values of points [first, first + count); 0 or the errno.
  int read(std::uint64_t first, double* values, std::size_t count) const noexcept {
    return transfer(false, first, values, count);
  }

 private:
  int transfer(bool out, std::uint64_t first, double* values, std::size_t count) const noexcept {
    auto* bytes = reinterpret_cast<char*>(values);
    std::size_t left = count * sizeof(double);
    auto at = static_cast<off_t>(first * sizeof(double));
    while (left > 0) {
      const ssize_t n = out ? ::pwrite(fd_, bytes, left, at) : ::pread(fd_, bytes, left, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : EIO;
      bytes += n;
      left -= static_cast<std::size_t>(n);
      at += n;
    }
    return 0;
  }

  int fd_ = -1;
  std::atomic<bool> failed_{false};
};

// The summary of every value of the grid, gathered per thread and merged;
// each value also goes to `spill` when it is open.
fractal_png::ValueSummary summarise(const RunConfig& grid, fractal_png::ValueKind kind,
                                    const fractal_png::MapChoice& map, ValueSpill& spill) {
  const auto height = static_cast<std::uint64_t>(grid.height);
  std::vector<fractal_png::ValueSummary> parts(static_cast<std::size_t>(gridkit::thread_count()),
                                               fractal_png::ValueSummary(kind, map));
  compute_rows(grid, 0, height,
               [&](int worker, std::uint64_t first, std::size_t count, const double* values) {
                 parts[static_cast<std::size_t>(worker)].add({values, count});
                 spill.write(first, values, count);
               });
  for (std::size_t i = 1; i < parts.size(); ++i) parts[0].merge(parts[i]);
  return parts[0];
}

// Runs f(first, end) over [0, rows) cut into one piece per thread, on up to
// gridkit::thread_count() threads, the caller's among them; a piece whose
// thread cannot be started is left to those running.
template <typename F>
void in_pieces(std::uint64_t rows, F f) {
  const auto threads =
      std::min<std::uint64_t>(rows, static_cast<std::uint64_t>(gridkit::thread_count()));
  gridkit::detail::parallel_for(threads, static_cast<int>(threads), [&](int, std::size_t t) {
    f(rows * t / threads, rows * (t + 1) / threads);
  });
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
    // The feeder is its one thread: without it the run fails as a thread that
    // cannot be started does.
    if (thread_.start(1) == 0) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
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
  std::function<void(int)> body_ = [this](int /*worker*/) { run(); };
  gridkit::detail::HelperThreads thread_{body_};
};

// The bands' rows resampled to the picture's size, into the encoder. Where
// only the height shrinks (a square grid over a wider window, the default
// window's case), the columns are independent: strips of them go through
// resamplers of their own on every thread. Each output pixel is then the same
// whole-number average as one resampler of the whole width makes: the
// weights differ only by the factor of the width, which the rounding
// divides out.
class Resampling {
 public:
  Resampling(fractal_png::PictureSize in, fractal_png::PictureSize out, png_stream::PngStream& png)
      : png_(png), in_(in), out_(out), row_bytes_(3 * static_cast<std::size_t>(in.width)) {
    if (in == out) return;
    if (in.width != out.width) {
      whole_.emplace(in, out);
      return;
    }
    const int strips = std::max(1, std::min(gridkit::thread_count(), in.width / min_strip_width));
    for (int k = 0; k <= strips; ++k) {
      starts_.push_back(static_cast<int>(static_cast<std::int64_t>(in.width) * k / strips));
    }
    for (int k = 0; k < strips; ++k) {
      const int w = starts_[k + 1] - starts_[k];
      strips_.emplace_back(fractal_png::PictureSize{w, in.height},
                           fractal_png::PictureSize{w, out.height});
    }
    made_.resize(strips_.size());
  }

  // Takes the next `rows` rows of the grid, top first.
  void feed(const std::uint8_t* rgb, std::uint64_t rows) {
    if (in_ == out_) {
      png_.add_rows(rgb, static_cast<std::size_t>(rows));
    } else if (whole_) {
      const auto to_png = [this](std::span<const std::uint8_t> row) {
        png_.add_rows(row.data(), 1);
      };
      for (std::uint64_t r = 0; r < rows; ++r) {
        whole_->add_row({rgb + r * row_bytes_, row_bytes_}, to_png);
      }
    } else {
      resample_strips(rgb, rows);
    }
  }

 private:
  static constexpr int min_strip_width = 256;

  void resample_strips(const std::uint8_t* rgb, std::uint64_t rows) {
    made_rows_.resize(static_cast<std::size_t>(rows) * row_bytes_);
    in_pieces(strips_.size(), [&](std::uint64_t from, std::uint64_t to) {
      for (std::uint64_t k = from; k < to; ++k) {
        const std::size_t x = 3 * static_cast<std::size_t>(starts_[k]);
        const std::size_t bytes = 3 * static_cast<std::size_t>(starts_[k + 1] - starts_[k]);
        std::uint64_t made = 0;
        const auto keep = [&](std::span<const std::uint8_t> row) {
          std::memcpy(made_rows_.data() + made * row_bytes_ + x, row.data(), bytes);
          ++made;
        };
        for (std::uint64_t r = 0; r < rows; ++r) {
          strips_[k].add_row({rgb + r * row_bytes_ + x, bytes}, keep);
        }
        made_[k] = made;
      }
    });
    // Every strip makes its rows at the same input rows.
    png_.add_rows(made_rows_.data(), static_cast<std::size_t>(made_[0]));
  }

  png_stream::PngStream& png_;
  const fractal_png::PictureSize in_;
  const fractal_png::PictureSize out_;
  const std::size_t row_bytes_;
  std::optional<fractal_png::RowResampler> whole_;
  std::vector<int> starts_;  // the strips' first columns, and the width
  std::vector<fractal_png::RowResampler> strips_;
  std::vector<std::uint64_t> made_;      // output rows each strip made of a band
  std::vector<std::uint8_t> made_rows_;  // those rows
};

// Colours `count` values of points from `first` on, counted from the first
// point of a band of `rows` rows `width` points wide, into the band's pixels
// `rgb`, the band's last row first.
void colour_band(const fractal_png::ValueMap& colours, const fractal_png::Colormap& colormap,
                 fractal_png::Rgb interior, std::uint64_t width, std::uint8_t* rgb,
                 std::uint64_t rows, std::uint64_t first, std::size_t count,
                 const double* values) {
  const std::size_t row_bytes = 3 * static_cast<std::size_t>(width);
  while (count > 0) {
    const std::uint64_t row = first / width;
    const std::uint64_t column = first % width;
    const std::size_t take = std::min<std::uint64_t>(count, width - column);
    std::uint8_t* const at = rgb + (rows - 1 - row) * row_bytes + 3 * column;
    fractal_png::colour_row(colours, colormap, interior, {values, take}, {at, 3 * take});
    first += take;
    values += take;
    count -= take;
  }
}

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

  const std::size_t row_bytes = 3 * static_cast<std::size_t>(width);

  // Opened first, so that a name refused fails the run before any work.
  gridkit::OutputFile file("fractal", picture.path, {.sync = config.sync, .dash_is_stdout = true});
  const fractal_png::ValueKind kind = picture_kind(config.values);
  const fractal_png::MapChoice map = picture.drawing.map.value_or(fractal_png::default_map(kind));
  const bool summary = needs_summary(kind, map);
  ValueSpill spill(summary ? width * height : 0);
  const fractal_png::ValueMap colours(summary ? summarise(grid, kind, map, spill)
                                              : fractal_png::ValueSummary(kind, map));
  const fractal_png::Drawing& drawing = picture.drawing;
  const auto colour = [&](std::uint8_t* rgb, std::uint64_t rows, std::uint64_t first,
                          std::size_t count, const double* values) {
    colour_band(colours, *drawing.colormap, drawing.interior, width, rgb, rows, first, count,
                values);
  };

  png_stream::PngStream png(file, out.width, out.height, gridkit::thread_count());
  Resampling resampling(in, out, png);
  BandFeeder feeder(
      static_cast<std::size_t>(band) * row_bytes,
      [&resampling](const std::uint8_t* rgb, std::uint64_t rows) { resampling.feed(rgb, rows); });
  // The picture's top row is the grid's last.
  for (std::uint64_t top = height; top > 0;) {
    const std::uint64_t rows = std::min(band, top);
    top -= rows;
    std::uint8_t* const rgb = feeder.fill();
    if (spill.whole()) {
      std::atomic<int> failed{0};
      in_pieces(rows, [&](std::uint64_t from, std::uint64_t to) {
        std::vector<double> line(static_cast<std::size_t>(width));
        for (std::uint64_t r = from; r < to; ++r) {
          if (const int err = spill.read((top + r) * width, line.data(), line.size()); err != 0) {
            failed.store(err);
            return;
          }
          colour(rgb, rows, r * width, line.size(), line.data());
        }
      });
      if (const int err = failed.load(); err != 0) throw SpillFailure{err};
    } else {
      compute_rows(grid, top, rows,
                   [&](int, std::uint64_t first, std::size_t count, const double* values) {
                     colour(rgb, rows, first, count, values);
                   });
    }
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

bool draw_rows(const RunConfig& config, const fractal_png::ValueMap& colours,
               const fractal_png::Colormap& colormap, fractal_png::Rgb interior, int threads,
               const std::function<bool()>& go_on, std::uint8_t* rgb) {
  const auto width = static_cast<std::uint64_t>(config.width);
  const auto height = static_cast<std::uint64_t>(config.height);
  std::vector<double> values(static_cast<std::size_t>(width * height));
  if (!compute_grid(config, threads, values.data(), go_on, StopCheck::rounds)) return false;
  colour_band(colours, colormap, interior, width, rgb, height, 0, values.size(), values.data());
  return true;
}

int draw_png(const RunConfig& config, const PictureConfig& picture) {
  try {
    draw(config, picture);
  } catch (const gridkit::text_file_error& e) {
    // The file is closed by now and its temporary gone.
    gridkit::fatal_diagnostic({e.what()});
  } catch (const std::bad_alloc&) {
    gridkit::fatal_diagnostic({"fractal: cannot allocate the picture: Cannot allocate memory"});
  } catch (const std::system_error& e) {
    gridkit::fatal_diagnostic({std::string("fractal: cannot start a thread: ") + e.what()});
  } catch (const SpillFailure& f) {
    gridkit::fatal_diagnostic(
        {std::string("fractal: cannot read the values back from their temporary file: ") +
         std::strerror(f.err)});
  }
  return 0;
}

}  // namespace fractal
