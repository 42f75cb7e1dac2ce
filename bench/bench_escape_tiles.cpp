// The tiled engine and the whole run: cost per point-iteration as the grid
// grows on one thread, and the engine and whole runs on one thread against
// every thread.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "escape_tiles.hpp"
#include "escape_time.hpp"
#include "gridkit/mesh.hpp"
#include "gridkit/utils.hpp"
#include "run.hpp"
#include "window.hpp"

namespace {

// The engine alone on the program's window on an n x n grid (range(0)),
// range(1) iterations, range(2) threads (0: every thread), colours summed and
// dropped. Items are points times iterations, so that items per second
// compare directly between grid sizes (the same window sampled more finely
// has the same share of points escaping at each iteration).
void tiles(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const gridkit::RealVector xs = gridkit::linspace(fractal::x_min, fractal::x_max, n);
  const gridkit::RealVector ys = gridkit::linspace(fractal::y_min, fractal::y_max, n);
  const auto width = static_cast<std::uint64_t>(n);
  fractal::detail::TileJob job;
  job.path = fractal::widest_path();
  job.iterations = static_cast<int>(state.range(1));
  job.radius = fractal::escape_radius;
  job.points = width * width;
  gridkit::set_thread_count(static_cast<int>(state.range(2)));
  job.threads = gridkit::thread_count();
  gridkit::set_thread_count(0);
  state.counters["threads"] = job.threads;
  job.parameters = [&](std::uint64_t first, std::size_t count, double* cr, double* ci) {
    std::uint64_t i = first / width;
    std::uint64_t j = first % width;
    for (std::size_t k = 0; k < count; ++k) {
      cr[k] = xs.data()[j];
      ci[k] = ys.data()[i];
      if (++j == width) {
        j = 0;
        ++i;
      }
    }
  };
  std::atomic<std::uint64_t> sum{0};
  job.finished = [&](int, std::uint64_t, std::uint64_t, std::size_t count,
                     const fractal::detail::Settled& settled) {
    std::uint64_t s = 0;
    for (std::size_t k = 0; k < count; ++k) s += settled.colour[k];
    sum.fetch_add(s, std::memory_order_relaxed);
  };
  for (auto _ : state) {
    fractal::detail::escape_time_tiles(job);
    benchmark::DoNotOptimize(sum.load());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(job.points) *
                          job.iterations);
}
BENCHMARK(tiles)
    ->Args({1000, 100, 1})
    ->Args({4000, 100, 1})
    ->Args({2000, 500, 1})
    ->Args({2000, 500, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A whole quiet run of --size 2000 --iterations 500 into a file in /dev/shm
// (else the temporary directory), on range(0) threads; 0 means every thread.
void run_threads(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  const std::string stem = (dir / ("gridkit_bench_" + std::to_string(::getpid()))).string();
  fractal::RunConfig config;
  config.width = config.height = static_cast<int>(state.range(1));
  config.iterations = static_cast<int>(state.range(2));
  config.output = stem + "_fractal.dat";
  config.coord = stem + "_coord.dat";
  config.quiet = true;
  gridkit::set_thread_count(static_cast<int>(state.range(0)));
  state.counters["threads"] = gridkit::thread_count();
  for (auto _ : state) fractal::run(config);
  gridkit::set_thread_count(0);
  fs::remove(config.output);
  fs::remove(config.coord);
}
BENCHMARK(run_threads)
    ->Args({1, 2000, 500})
    ->Args({0, 2000, 500})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
