// Plain against fast escape-time kernels on the program's window.
#include <benchmark/benchmark.h>

#include "escape_time.hpp"
#include "gridkit/mesh.hpp"
#include "window.hpp"

namespace {

// The program's window sampled on an n x n grid.
struct Window {
  gridkit::RealMatrix x;
  gridkit::RealMatrix y;
  explicit Window(int n) : x(n, n), y(n, n) {
    gridkit::meshgrid(gridkit::linspace(fractal::x_min, fractal::x_max, n),
                      gridkit::linspace(fractal::y_min, fractal::y_max, n), x, y);
  }
};

void kernel_plain(benchmark::State& state) {
  const Window w(static_cast<int>(state.range(0)));
  gridkit::RealMatrix out(w.x.rows(), w.x.cols());
  for (auto _ : state) {
    fractal::escape_time_plain(w.x, w.y, fractal::max_iterations, fractal::escape_radius, nullptr,
                               out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(w.x.size()));
}

void kernel_fast(benchmark::State& state, fractal::KernelPath path) {
  if (path == fractal::KernelPath::avx2 && !__builtin_cpu_supports("avx2")) {
    state.SkipWithError("this CPU has no AVX2");
    return;
  }
  const Window w(static_cast<int>(state.range(0)));
  gridkit::RealMatrix out(w.x.rows(), w.x.cols());
  for (auto _ : state) {
    fractal::escape_time_fast(path, w.x, w.y, fractal::max_iterations, fractal::escape_radius,
                              nullptr, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(w.x.size()));
}

// Items are grid points: items per second compare directly across kernels.
BENCHMARK(kernel_plain)->Arg(100)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernel_fast, scalar, fractal::KernelPath::scalar)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernel_fast, sse2, fractal::KernelPath::sse2)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernel_fast, avx2, fractal::KernelPath::avx2)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
