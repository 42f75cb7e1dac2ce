// The tiled, threaded run against the plain kernel: the same file bytes for
// every window, size, depth, radius and thread count, to a regular file and
// to a FIFO; the tile engine's progress lines streaming ahead of its
// results; and the engine on every kernel path.
#include "escape_tiles.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "escape_time.hpp"
#include "gridkit/mesh.hpp"
#include "gridkit/utils.hpp"
#include "run.hpp"
#include "support/scratch_dir.hpp"

namespace {

using gridkit::RealMatrix;
using gridkit::test::read_file;

struct RunCase {
  const char* name;
  int width;
  int height;
  double x_min, x_max, y_min, y_max;
  int iterations;
  double radius;
  bool fifo = false;  // the picture goes to a FIFO: tiles in order
  fractal::ValueKind values = fractal::ValueKind::classic;
  std::optional<std::complex<double>> julia = std::nullopt;
  // The kernel path GRIDKIT_FRACTAL_KERNEL forces, or the program's own.
  std::optional<fractal::KernelPath> kernel = std::nullopt;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// What the program's definition gives for a case: the plain kernel on the
// meshgrid of the axes, written by savetxt. Computed once per case in a
// process.
const std::string& expected_picture(const RunCase& c) {
  static std::map<std::string, std::string> done;
  static std::mutex lock;
  const std::lock_guard<std::mutex> hold(lock);
  auto [it, fresh] = done.try_emplace(c.name);
  if (!fresh) return it->second;
  RealMatrix x(c.height, c.width);
  RealMatrix y(c.height, c.width);
  gridkit::meshgrid(gridkit::linspace(c.x_min, c.x_max, c.width),
                    gridkit::linspace(c.y_min, c.y_max, c.height), x, y);
  RealMatrix logfractal(c.height, c.width);
  fractal::escape_values_plain(x, y, c.iterations, c.radius, {c.values, c.julia}, nullptr,
                               logfractal);
  const gridkit::test::ScratchDir scratch;
  const std::string file = scratch.file("plain");
  gridkit::savetxt(file, logfractal);
  it->second = read_file(file);
  return it->second;
}

std::string expected_coord(const RunCase& c) {
  RealMatrix bounds(4, 1);
  bounds(1, 1) = c.x_min;
  bounds(2, 1) = c.x_max;
  bounds(3, 1) = c.y_min;
  bounds(4, 1) = c.y_max;
  const gridkit::test::ScratchDir scratch;
  const std::string file = scratch.file("coord");
  gridkit::savetxt(file, bounds);
  return read_file(file);
}

// Runs `run` with standard output going to `file`; returns what run returned.
int with_stdout_to(const std::string& file, const std::function<int()>& run) {
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(saved, 0);
  EXPECT_GE(fd, 0);
  dup2(fd, STDOUT_FILENO);
  close(fd);
  const int status = run();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  return status;
}

// The run in both of its orders: quiet (tiles one by one, each to its end)
// and with the progress lines (every tile advancing in rounds).
enum class Order { whole_tiles, rounds };

class TiledRun : public testing::TestWithParam<std::tuple<RunCase, int, Order>> {
 protected:
  void TearDown() override {
    gridkit::set_thread_count(0);
    unsetenv("GRIDKIT_FRACTAL_KERNEL");
  }
};

TEST_P(TiledRun, WritesThePlainKernelsPictureOnEveryThreadCount) {
  const auto& [c, threads, order] = GetParam();
  if (c.kernel) {
    if (!fractal::path_runs(*c.kernel)) {
      GTEST_SKIP() << "this CPU or its system does not run " << fractal::path_name(*c.kernel);
    }
    setenv("GRIDKIT_FRACTAL_KERNEL", fractal::path_name(*c.kernel), 1);
  }
  const gridkit::test::ScratchDir scratch;
  fractal::RunConfig config;
  config.width = c.width;
  config.height = c.height;
  config.x_min = c.x_min;
  config.x_max = c.x_max;
  config.y_min = c.y_min;
  config.y_max = c.y_max;
  config.iterations = c.iterations;
  config.radius = c.radius;
  config.values = c.values;
  config.julia = c.julia;
  config.output = scratch.file("picture");
  config.coord = scratch.file("coord");
  config.quiet = order == Order::whole_tiles;
  gridkit::set_thread_count(threads);

  const std::string lines = scratch.file("lines");
  std::string picture;
  if (c.fifo) {
    ASSERT_EQ(mkfifo(config.output.c_str(), 0600), 0);
    std::thread reader([&] { picture = read_file(config.output); });
    EXPECT_EQ(with_stdout_to(lines, [&] { return fractal::run(config); }), 0);
    reader.join();
  } else {
    EXPECT_EQ(with_stdout_to(lines, [&] { return fractal::run(config); }), 0);
    picture = read_file(config.output);
  }
  std::string want_lines;
  if (order == Order::rounds) {
    for (int n = 1; n <= c.iterations; ++n) want_lines += "Iteration " + std::to_string(n) + "\n";
    want_lines += " Saving...\n";
  }
  EXPECT_EQ(read_file(lines), want_lines);
  const std::string& want = expected_picture(c);
  ASSERT_EQ(picture.size(), want.size());
  // The first differing line, rather than 26 MB of text.
  const auto [mine, theirs] = std::mismatch(picture.begin(), picture.end(), want.begin());
  if (mine != picture.end()) {
    const auto line = std::count(picture.begin(), mine, '\n') + 1;
    FAIL() << "line " << line << " differs at byte " << (mine - picture.begin());
  }
  EXPECT_EQ(read_file(config.coord), expected_coord(c));
}

// Tiles hold 4096 points: the larger grids have several, cut inside rows,
// and a row longer than a tile. Axes of one point are NaN (linspace with
// n = 1), so those grids never escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, TiledRun,
    testing::Combine(
        testing::Values(
            RunCase{"zoom", 150, 101, -0.75, -0.73, 0.1, 0.12, 250, 10.0},
            RunCase{"zoom_fifo", 150, 101, -0.75, -0.73, 0.1, 0.12, 250, 10.0, true},
            RunCase{"one_iteration", 200, 150, -2.68, 1.32, -1.5, 1.5, 1, 10.0},
            RunCase{"row_longer_than_a_tile", 4100, 2, -2.5, 1.0, -1.0, 1.0, 60, 2.0},
            RunCase{"radius_half_odd", 37, 23, -2.0, 1.0, -1.5, 1.5, 30, 0.5},
            RunCase{"radius_million", 64, 65, -3.0, 3.0, -3.0, 3.0, 40, 1e6},
            RunCase{"wide_window_colour_zero", 129, 33, -30.0, 30.0, -20.0, 20.0, 100, 10.0},
            RunCase{"one_point", 1, 1, -1.0, 1.0, -1.0, 1.0, 5, 10.0},
            RunCase{"one_row", 301, 1, -2.0, 0.5, 0.0, 0.0, 20, 10.0},
            RunCase{"one_column", 1, 203, 0.0, 0.0, -1.5, 1.5, 20, 10.0},
            RunCase{"one_column_fifo", 1, 9000, 0.0, 0.0, -1.5, 1.5, 20, 10.0, true},
            RunCase{"zoom_smooth", 150, 101, -0.75, -0.73, 0.1, 0.12, 250, 1000.0, false,
                    fractal::ValueKind::smooth},
            RunCase{"zoom_count_fifo", 150, 101, -0.75, -0.73, 0.1, 0.12, 250, 10.0, true,
                    fractal::ValueKind::count},
            RunCase{"whole_smooth_radius_ten", 211, 97, -2.68, 1.32, -1.5, 1.5, 80, 10.0, false,
                    fractal::ValueKind::smooth},
            RunCase{"julia_smooth", 161, 90, -1.6, 1.6, -0.9, 0.9, 300, 1000.0, false,
                    fractal::ValueKind::smooth, std::complex<double>(-0.8, 0.156)},
            RunCase{"julia_classic_fifo", 120, 70, -1.6, 1.6, -0.9, 0.9, 200, 10.0, true,
                    fractal::ValueKind::classic, std::complex<double>(-0.8, 0.156)},
            RunCase{"julia_count_dendrite", 97, 97, -0.3, 0.3, 0.7, 1.3, 400, 2.0, false,
                    fractal::ValueKind::count, std::complex<double>(0.0, 1.0)},
            // Deep windows where most points end in cycles, some of them late
            // and long, across every round's end, beside points that escape late.
            RunCase{"cycles_cardioid_and_bulbs", 80, 61, -1.45, 0.4, -0.75, 0.75, 2000, 10.0},
            RunCase{"cycles_count_radius_two", 70, 61, -1.3, -0.7, -0.3, 0.3, 1500, 2.0, false,
                    fractal::ValueKind::count},
            RunCase{"cycles_seahorse", 64, 51, -0.7436, -0.7426, 0.1313, 0.1321, 3000, 10.0},
            RunCase{"cycles_julia_rabbit_smooth", 90, 75, -1.2, 1.2, -1.0, 1.0, 1200, 1000.0, false,
                    fractal::ValueKind::smooth, std::complex<double>(-0.12, 0.75)},
            // The same on each kernel path.
            RunCase{"cycles_cardioid_and_bulbs", 80, 61, -1.45, 0.4, -0.75, 0.75, 2000, 10.0, false,
                    fractal::ValueKind::classic, std::nullopt, fractal::KernelPath::scalar},
            RunCase{"cycles_julia_rabbit_smooth", 90, 75, -1.2, 1.2, -1.0, 1.0, 1200, 1000.0, false,
                    fractal::ValueKind::smooth, std::complex<double>(-0.12, 0.75),
                    fractal::KernelPath::scalar},
            RunCase{"cycles_cardioid_and_bulbs", 80, 61, -1.45, 0.4, -0.75, 0.75, 2000, 10.0, false,
                    fractal::ValueKind::classic, std::nullopt, fractal::KernelPath::sse2},
            RunCase{"cycles_julia_rabbit_smooth", 90, 75, -1.2, 1.2, -1.0, 1.0, 1200, 1000.0, false,
                    fractal::ValueKind::smooth, std::complex<double>(-0.12, 0.75),
                    fractal::KernelPath::sse2},
            RunCase{"cycles_cardioid_and_bulbs", 80, 61, -1.45, 0.4, -0.75, 0.75, 2000, 10.0, false,
                    fractal::ValueKind::classic, std::nullopt, fractal::KernelPath::avx2},
            RunCase{"cycles_julia_rabbit_smooth", 90, 75, -1.2, 1.2, -1.0, 1.0, 1200, 1000.0, false,
                    fractal::ValueKind::smooth, std::complex<double>(-0.12, 0.75),
                    fractal::KernelPath::avx2},
            RunCase{"cycles_cardioid_and_bulbs", 80, 61, -1.45, 0.4, -0.75, 0.75, 2000, 10.0, false,
                    fractal::ValueKind::classic, std::nullopt, fractal::KernelPath::avx512},
            RunCase{"cycles_julia_rabbit_smooth", 90, 75, -1.2, 1.2, -1.0, 1.0, 1200, 1000.0, false,
                    fractal::ValueKind::smooth, std::complex<double>(-0.12, 0.75),
                    fractal::KernelPath::avx512}),
        testing::Values(1, 2, 3, 7), testing::Values(Order::whole_tiles, Order::rounds)),
    [](const testing::TestParamInfo<std::tuple<RunCase, int, Order>>& info) {
      const RunCase& c = std::get<0>(info.param);
      return std::string(c.name) +
             (c.kernel ? std::string("_") + fractal::path_name(*c.kernel) : std::string()) +
             "_threads" + std::to_string(std::get<1>(info.param)) +
             (std::get<2>(info.param) == Order::rounds ? "_rounds" : "_whole_tiles");
    });

// compute_rows: bands of rows of a zoom, against the plain rule point by
// point and bit for bit, for every kind of value, on 1 to 3 threads. The
// bands start inside rows and tiles, and the last one ends at the grid's end.
class RowBands : public testing::TestWithParam<std::tuple<fractal::ValueKind, int>> {
 protected:
  void TearDown() override { gridkit::set_thread_count(0); }
};

// A zoom of 150 x 101 points (four tiles) holding values of `kind`.
fractal::RunConfig zoom_config(fractal::ValueKind kind) {
  fractal::RunConfig config;
  config.width = 150;
  config.height = 101;
  config.x_min = -0.75;
  config.x_max = -0.73;
  config.y_min = 0.1;
  config.y_max = 0.12;
  config.iterations = 250;
  config.radius = 1000.0;
  config.values = kind;
  return config;
}

TEST_P(RowBands, EqualThePlainRuleRowByRow) {
  const auto [kind, threads] = GetParam();
  const fractal::RunConfig config = zoom_config(kind);
  RealMatrix x(config.height, config.width);
  RealMatrix y(config.height, config.width);
  gridkit::meshgrid(gridkit::linspace(config.x_min, config.x_max, config.width),
                    gridkit::linspace(config.y_min, config.y_max, config.height), x, y);
  RealMatrix plain(config.height, config.width);
  fractal::escape_values_plain(x, y, config.iterations, config.radius, {kind, std::nullopt},
                               nullptr, plain);
  gridkit::set_thread_count(threads);
  for (const auto& [first, rows] : {std::pair<int, int>{0, 1}, {3, 40}, {43, 58}}) {
    std::vector<double> band(static_cast<std::size_t>(rows * config.width));
    fractal::compute_rows(config, first, rows, band.data());
    for (int i = 0; i < rows; ++i) {
      for (int j = 0; j < config.width; ++j) {
        const double got = band[static_cast<std::size_t>(i * config.width + j)];
        const double want = plain(first + i + 1, j + 1);
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0)
            << "row " << first + i << ", column " << j << ": " << got << " against " << want;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KindsAndThreads, RowBands,
                         testing::Combine(testing::Values(fractal::ValueKind::classic,
                                                          fractal::ValueKind::count,
                                                          fractal::ValueKind::smooth),
                                          testing::Values(1, 2, 3)));

// compute_grid: the whole grid on 1 to 3 threads gives compute_rows's bits;
// keep_going runs on the calling thread alone, one that says stop ends the
// work between tiles, and one that throws has its exception come out.
class WholeGrid : public testing::TestWithParam<int> {};

TEST_P(WholeGrid, GivesTheRowsBitsAndStopsWhenAsked) {
  const int threads = GetParam();
  const fractal::RunConfig config = zoom_config(fractal::ValueKind::smooth);
  const auto points = static_cast<std::size_t>(config.width * config.height);
  std::vector<double> rows(points);
  gridkit::set_thread_count(1);
  fractal::compute_rows(config, 0, static_cast<std::uint64_t>(config.height), rows.data());
  gridkit::set_thread_count(0);

  std::vector<double> whole(points);
  int calls = 0;
  bool elsewhere = false;  // called on a thread other than the caller's
  const std::thread::id caller = std::this_thread::get_id();
  EXPECT_TRUE(fractal::compute_grid(config, threads, whole.data(), [&] {
    ++calls;
    elsewhere = elsewhere || std::this_thread::get_id() != caller;
    return true;
  }));
  EXPECT_FALSE(elsewhere);
  EXPECT_EQ(std::memcmp(whole.data(), rows.data(), points * sizeof(double)), 0);
  // Once before the work, then once after each of the caller's tiles (the
  // grid has 4).
  EXPECT_GE(calls, 1);
  EXPECT_LE(calls, 5);

  calls = 0;
  EXPECT_FALSE(fractal::compute_grid(config, threads, whole.data(), [&calls] {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 1);

  EXPECT_THROW(fractal::compute_grid(config, threads, whole.data(),
                                     []() -> bool { throw std::runtime_error("stop"); }),
               std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(Threads, WholeGrid, testing::Values(0, 1, 2, 3));

// A progress stream that keeps what arrives in each write: fully buffered,
// so bytes arrive only when the engine flushes.
ssize_t keep_write(void* cookie, const char* buf, std::size_t size) {
  static_cast<std::string*>(cookie)->append(buf, size);
  return static_cast<ssize_t>(size);
}

class Streaming : public testing::TestWithParam<int> {};

// One point per tile, escaping at iterations 1 ... 5 or never, by hand (see
// escape_time_test): a tile is handed over only once the line of its point's
// escape has arrived, the first tiles long before the last line, and no
// parameter is asked for before "Iteration 1".
TEST_P(Streaming, LinesArriveAheadOfTheTilesTheyAnnounce) {
  const std::vector<double> cs = {20.0, 2.0, 1.0, 0.7, 0.5, 0.0};
  const int iterations = 40;
  std::string text;
  std::FILE* f = fopencookie(&text, "w", {nullptr, keep_write, nullptr, nullptr});
  ASSERT_NE(f, nullptr);
  std::vector<char> buffer(1 << 16);
  ASSERT_EQ(std::setvbuf(f, buffer.data(), _IOFBF, buffer.size()), 0);

  std::mutex lock;           // the callbacks come from any thread
  bool asked_early = false;  // parameters asked for before "Iteration 1" arrived
  std::vector<std::string> seen_at_finish(cs.size());
  std::vector<int> colour(cs.size(), -1);
  fractal::detail::TileJob job;
  job.path = fractal::widest_path();
  job.iterations = iterations;
  job.radius = 10.0;
  job.points = cs.size();
  job.tile_points = 1;
  job.threads = GetParam();
  job.progress = f;
  job.parameters = [&](std::uint64_t first, std::size_t count, double* cr, double* ci) {
    const std::lock_guard<std::mutex> hold(lock);
    asked_early |= !text.starts_with("Iteration 1\n");
    for (std::size_t k = 0; k < count; ++k) {
      cr[k] = cs[first + k];
      ci[k] = 0.0;
    }
  };
  job.finished = [&](int, std::uint64_t tile, std::uint64_t first, std::size_t count,
                     const fractal::detail::Settled& settled) {
    const std::uint8_t* const c = settled.colour;
    const std::lock_guard<std::mutex> hold(lock);
    ASSERT_EQ(tile, first);
    ASSERT_EQ(count, 1U);
    seen_at_finish[tile] = text;
    colour[tile] = c[0];
  };
  fractal::detail::escape_time_tiles(job);

  std::string all;
  for (int n = 1; n <= iterations; ++n) all += "Iteration " + std::to_string(n) + "\n";
  EXPECT_EQ(text, all);
  std::fclose(f);
  EXPECT_FALSE(asked_early);
  for (std::size_t t = 0; t + 1 < cs.size(); ++t) {
    const int n = static_cast<int>(t) + 1;  // the iteration of its escape
    EXPECT_EQ(colour[t], fractal::escape_colour(n, iterations)) << "tile " << t;
    EXPECT_NE(seen_at_finish[t].find("Iteration " + std::to_string(n) + "\n"), std::string::npos)
        << "tile " << t << " handed over before its escape was announced";
    EXPECT_EQ(seen_at_finish[t].find("Iteration " + std::to_string(iterations) + "\n"),
              std::string::npos)
        << "tile " << t << " waited for every line";
  }
  EXPECT_EQ(colour.back(), fractal::never_escaped);
}

INSTANTIATE_TEST_SUITE_P(Threads, Streaming, testing::Values(1, 2, 3));

class EnginePaths : public testing::TestWithParam<std::tuple<fractal::KernelPath, int, Order>> {};

// The engine itself on every kernel path, threads and tiles as the run has
// them, against the plain kernel's colours: a zoom where points escape over
// hundreds of iterations, 15150 points in 4 tiles.
// The engine's zoom: 15150 points in 4 tiles escaping over hundreds of
// iterations, the plain kernel's picture of it, and a job over its points
// that records each colour handed over (-1: none).
struct Zoom {
  static constexpr int width = 150;
  static constexpr int height = 101;
  static constexpr int iterations = 250;
  const gridkit::RealVector xs = gridkit::linspace(-0.75, -0.73, width);
  const gridkit::RealVector ys = gridkit::linspace(0.1, 0.12, height);
  RealMatrix logfractal{height, width};
  std::vector<int> colour = std::vector<int>(static_cast<std::size_t>(width * height), -1);

  Zoom() {
    RealMatrix x(height, width);
    RealMatrix y(height, width);
    gridkit::meshgrid(xs, ys, x, y);
    fractal::escape_time_plain(x, y, iterations, 10.0, nullptr, logfractal);
  }

  fractal::detail::TileJob job() {
    fractal::detail::TileJob j;
    j.path = fractal::widest_path();
    j.iterations = iterations;
    j.radius = 10.0;
    j.points = colour.size();
    j.parameters = [this](std::uint64_t first, std::size_t count, double* cr, double* ci) {
      for (std::size_t k = 0; k < count; ++k) {
        cr[k] = xs.data()[(first + k) % width];
        ci[k] = ys.data()[(first + k) / width];
      }
    };
    j.finished = [this](int, std::uint64_t, std::uint64_t first, std::size_t count,
                        const fractal::detail::Settled& s) {
      for (std::size_t k = 0; k < count; ++k)
        colour[first + k] = s.colour[k];  // tiles are disjoint
    };
    return j;
  }

  // The points handed over, each checked against the plain kernel.
  std::size_t expect_plain_colours() const {
    std::size_t handed = 0;
    for (int i = 1; i <= height; ++i) {
      for (int j = 1; j <= width; ++j) {
        const int c = colour[static_cast<std::size_t>((i - 1) * width + (j - 1))];
        if (c < 0) continue;
        ++handed;
        EXPECT_EQ(std::log(static_cast<double>(c)), logfractal(i, j))
            << "point (" << i << ", " << j << ")";
      }
    }
    return handed;
  }
};

TEST_P(EnginePaths, ColoursMatchThePlainKernel) {
  const auto [path, threads, order] = GetParam();
  if (!fractal::path_runs(path)) {
    GTEST_SKIP() << "this CPU or its system does not run " << fractal::path_name(path);
  }
  Zoom zoom;
  fractal::detail::TileJob job = zoom.job();
  job.path = path;
  job.threads = threads;
  job.rounds = order == Order::rounds;
  fractal::detail::escape_time_tiles(job);
  EXPECT_EQ(zoom.expect_plain_colours(), zoom.colour.size());
}

std::string path_and_threads(
    const testing::TestParamInfo<std::tuple<fractal::KernelPath, int, Order>>& info) {
  const fractal::KernelPath path = std::get<0>(info.param);
  return std::string(fractal::path_name(path)) + "_threads" +
         std::to_string(std::get<1>(info.param)) +
         (std::get<2>(info.param) == Order::rounds ? "_rounds" : "_whole_tiles");
}

INSTANTIATE_TEST_SUITE_P(
    PathsAndThreads, EnginePaths,
    testing::Combine(testing::Values(fractal::KernelPath::scalar, fractal::KernelPath::sse2,
                                     fractal::KernelPath::avx2, fractal::KernelPath::avx512),
                     testing::Values(1, 3), testing::Values(Order::whole_tiles, Order::rounds)),
    path_and_threads);

class EngineRecords : public testing::TestWithParam<std::tuple<fractal::KernelPath, int, Order>> {};

// The escapes the engine records, on every path, thread count and order, as
// smooth values against the plain rule's, bit for bit: the zoom's 15150
// points of the Mandelbrot set, then the Julia set of -0.8 + 0.156i over the
// same grid moved to the origin.
TEST_P(EngineRecords, SmoothValuesMatchThePlainRule) {
  const auto [path, threads, order] = GetParam();
  if (!fractal::path_runs(path)) {
    GTEST_SKIP() << "this CPU or its system does not run " << fractal::path_name(path);
  }
  for (const std::optional<std::complex<double>> julia :
       {std::optional<std::complex<double>>(), std::optional(std::complex<double>(-0.8, 0.156))}) {
    SCOPED_TRACE(julia ? "Julia set" : "Mandelbrot set");
    const double shift = julia ? 0.74 : 0.0;
    Zoom zoom;
    RealMatrix x(Zoom::height, Zoom::width);
    RealMatrix y(Zoom::height, Zoom::width);
    gridkit::meshgrid(zoom.xs, zoom.ys, x, y);
    for (std::size_t k = 0; k < x.size(); ++k) x.data()[k] += shift;
    RealMatrix plain(Zoom::height, Zoom::width);
    fractal::escape_values_plain(x, y, Zoom::iterations, 1000.0,
                                 {fractal::ValueKind::smooth, julia}, nullptr, plain);
    fractal::detail::TileJob job = zoom.job();
    job.path = path;
    job.threads = threads;
    job.rounds = order == Order::rounds;
    job.radius = 1000.0;
    job.record_escapes = true;
    job.julia = julia;
    job.parameters = [&](std::uint64_t first, std::size_t count, double* cr, double* ci) {
      for (std::size_t k = 0; k < count; ++k) {
        cr[k] = zoom.xs.data()[(first + k) % Zoom::width] + shift;
        ci[k] = zoom.ys.data()[(first + k) / Zoom::width];
      }
    };
    const fractal::EscapeValues values(fractal::ValueKind::smooth, Zoom::iterations, 1000.0);
    std::vector<double> got(x.size());
    job.finished = [&](int, std::uint64_t, std::uint64_t first, std::size_t count,
                       const fractal::detail::Settled& s) {
      values.tile(count, s.colour, s.iteration, s.modulus, got.data() + first);
    };
    fractal::detail::escape_time_tiles(job);
    int escaped = 0;
    for (int i = 1; i <= Zoom::height; ++i) {
      for (int j = 1; j <= Zoom::width; ++j) {
        const double g = got[static_cast<std::size_t>((i - 1) * Zoom::width + (j - 1))];
        escaped += std::isnan(g) ? 0 : 1;
        ASSERT_EQ(std::memcmp(&g, &plain(i, j), sizeof g), 0)
            << "point (" << i << ", " << j << "): " << g << " against " << plain(i, j);
      }
    }
    EXPECT_GT(escaped, 1000) << "too few escapes to tell";
    EXPECT_LT(escaped, static_cast<int>(x.size()) - 1000) << "too few points inside to tell";
  }
}

INSTANTIATE_TEST_SUITE_P(
    PathsAndThreads, EngineRecords,
    testing::Combine(testing::Values(fractal::KernelPath::scalar, fractal::KernelPath::sse2,
                                     fractal::KernelPath::avx2, fractal::KernelPath::avx512),
                     testing::Values(1, 2, 3), testing::Values(Order::whole_tiles, Order::rounds)),
    path_and_threads);

// Tiles kept between rounds past the storage limit stop the work with what
// they would need; without rounds nothing is kept, and the limit never bites.
// 12 tiles of 4096 points in the main cardioid: every point survives its
// first round.
TEST(EngineStorage, RoundsPastTheLimitStopWithTheirNeed) {
  for (const bool rounds : {true, false}) {
    fractal::detail::TileJob job;
    job.path = fractal::widest_path();
    job.iterations = 100;
    job.radius = 10.0;
    job.points = 12 * 4096;
    job.threads = 1;
    job.rounds = rounds;
    job.storage_limit = 2 * 4096 * 21;  // two tiles kept, not three
    std::uint64_t finished = 0;
    job.parameters = [](std::uint64_t, std::size_t count, double* cr, double* ci) {
      std::fill(cr, cr + count, -0.1);
      std::fill(ci, ci + count, 0.0);
    };
    job.finished = [&](int, std::uint64_t, std::uint64_t, std::size_t count,
                       const fractal::detail::Settled& s) {
      for (std::size_t k = 0; k < count; ++k) EXPECT_EQ(s.colour[k], fractal::never_escaped);
      finished += count;
    };
    if (!rounds) {
      fractal::detail::escape_time_tiles(job);
      EXPECT_EQ(finished, job.points);
      continue;
    }
    try {
      fractal::detail::escape_time_tiles(job);
      ADD_FAILURE() << "no StorageLimit";
    } catch (const fractal::detail::StorageLimit& e) {
      EXPECT_EQ(e.limit, job.storage_limit);
      // Each tile keeps 4096 colours and 4096 entries of 20 bytes; the need
      // of all 12 is extrapolated from the three started.
      EXPECT_EQ(e.needed, 12 * 4096 * 21U);
    }
  }
}

}  // namespace

namespace {

// Rounds as another party agrees them: the engine runs the lengths it is
// given (the last cut to what is left), with the plain kernel's colours, and
// stops where it is told to, without an error and with the unfinished tiles
// not handed over.
TEST(EngineAgreement, RunsTheAgreedRoundsAndStopsWhenTold) {
  for (const int stop_at : {0, 100}) {  // 0: never stop
    Zoom zoom;
    std::vector<std::pair<int, int>> asked;
    fractal::detail::TileJob job = zoom.job();
    job.threads = 3;
    job.agree_round = [&](int first, int length) {
      asked.emplace_back(first, length);
      if (stop_at != 0 && first >= stop_at) return 0;
      return 7;  // whatever the engine proposed
    };
    fractal::detail::escape_time_tiles(job);

    // Rounds of 7 from iteration 1, the last one cut to what is left.
    const int rounds = stop_at == 0 ? (Zoom::iterations + 6) / 7 : (stop_at + 6) / 7 + 1;
    ASSERT_EQ(asked.size(), static_cast<std::size_t>(rounds));
    for (std::size_t r = 0; r < asked.size(); ++r) {
      EXPECT_EQ(asked[r].first, static_cast<int>(7 * r + 1)) << "round " << r;
      EXPECT_GE(asked[r].second, 1);
    }
    const std::size_t handed = zoom.expect_plain_colours();
    if (stop_at == 0) {
      EXPECT_EQ(handed, zoom.colour.size());
    } else {
      EXPECT_LT(handed, zoom.colour.size()) << "every tile finished though the work stopped";
    }
  }
}

}  // namespace
