// Plain against fast escape-time kernels on the program's window; the list
// step against a loop of its arithmetic alone, held in registers, on the same
// points; and that loop on one thread against every thread.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "escape_bound.hpp"
#include "escape_time.hpp"
#include "fast_kernel.hpp"
#include "gridkit/mesh.hpp"
#include "gridkit/utils.hpp"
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

bool runs(fractal::KernelPath path, benchmark::State& state) {
  if (!fractal::path_runs(path)) {
    state.SkipWithError((std::string("this CPU does not run ") + fractal::path_name(path)).c_str());
    return false;
  }
  return true;
}

void kernel_fast(benchmark::State& state, fractal::KernelPath path) {
  if (!runs(path, state)) return;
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
BENCHMARK_CAPTURE(kernel_fast, avx512, fractal::KernelPath::avx512)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);

// Deep runs on every path, range(0) x range(0) points at 20000 iterations:
// interior, the window [-0.2, 0.2]^2 inside the main cardioid, where every
// point ends in a cycle and cycle skipping does nearly all the work, and
// escaping, the seahorse-valley zoom [-0.7436, -0.7426] x [0.1313, 0.1321],
// where nearly every point escapes after one to a few hundred iterations and
// wider vectors are what is left to gain. Items are grid points.
struct DeepWindow {
  const char* name;
  double x0, x1, y0, y1;
};
constexpr DeepWindow deep_windows[] = {{"interior", -0.2, 0.2, -0.2, 0.2},
                                       {"escaping", -0.7436, -0.7426, 0.1313, 0.1321}};
constexpr int deep_iterations = 20000;

void kernel_deep(benchmark::State& state, fractal::KernelPath path, const DeepWindow& w) {
  if (!runs(path, state)) return;
  const int n = static_cast<int>(state.range(0));
  gridkit::RealMatrix x(n, n);
  gridkit::RealMatrix y(n, n);
  gridkit::meshgrid(gridkit::linspace(w.x0, w.x1, n), gridkit::linspace(w.y0, w.y1, n), x, y);
  gridkit::RealMatrix out(n, n);
  for (auto _ : state) {
    fractal::escape_time_fast(path, x, y, deep_iterations, fractal::escape_radius, nullptr, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(x.size()));
}

const bool deep_registered = [] {
  for (const DeepWindow& w : deep_windows) {
    for (const fractal::KernelPath path :
         {fractal::KernelPath::scalar, fractal::KernelPath::sse2, fractal::KernelPath::avx2,
          fractal::KernelPath::avx512}) {
      benchmark::RegisterBenchmark(
          (std::string("kernel_deep/") + w.name + "/" + fractal::path_name(path)).c_str(),
          [path, &w](benchmark::State& state) { kernel_deep(state, path, w); })
          ->Arg(300)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

// A list as the engine holds it after `warm` iterations: the points of the
// program's window on a 192 x 192 grid still inside, or (interior) every
// point of the window [-0.17, 0.17]^2, inside the set's main cardioid, where
// no point ever escapes.
struct TileList {
  std::vector<double> zr, zi, cr, ci;
  std::vector<std::uint32_t> index;
  std::vector<std::uint8_t> colour;
  std::size_t count = 0;
  fractal::detail::ActiveList list() {
    return {zr.data(), zi.data(), cr.data(), ci.data(), index.data(), count};
  }
};

constexpr int tile_side = 192;
constexpr int warm = 100;

TileList tile_list(bool interior, int iterations) {
  const double x0 = interior ? -0.17 : fractal::x_min;
  const double x1 = interior ? 0.17 : fractal::x_max;
  const double y0 = interior ? -0.17 : fractal::y_min;
  const double y1 = interior ? 0.17 : fractal::y_max;
  const gridkit::RealVector xs = gridkit::linspace(x0, x1, tile_side);
  const gridkit::RealVector ys = gridkit::linspace(y0, y1, tile_side);
  const std::size_t points = tile_side * tile_side;
  std::vector<double> cr(points);
  std::vector<double> ci(points);
  for (std::size_t k = 0; k < points; ++k) {
    cr[k] = xs.data()[k % tile_side];
    ci[k] = ys.data()[k / tile_side];
  }
  TileList t;
  t.zr.resize(points);
  t.zi.resize(points);
  t.cr.resize(points);
  t.ci.resize(points);
  t.index.resize(points);
  t.colour.resize(points);
  if (interior) {
    // Every point, by the rule alone: the step would drop those whose orbits
    // have already repeated, and the loops below are to run on all of them.
    for (std::size_t k = 0; k < points; ++k) {
      double p = cr[k];
      double q = ci[k];
      for (int n = 0; n < warm; ++n) {
        const double np = cr[k] + (p * p - q * q);
        q = ci[k] + (p * q + p * q);
        p = np;
      }
      t.zr[k] = p;
      t.zi[k] = q;
      t.cr[k] = cr[k];
      t.ci[k] = ci[k];
      t.index[k] = static_cast<std::uint32_t>(k);
    }
    t.count = points;
    return t;
  }
  const fractal::detail::Pass pass{fractal::EscapeTest(fractal::escape_radius), iterations,
                                   t.colour.data()};
  const fractal::detail::PathPasses& scalar = fractal::detail::scalar_passes;
  t.count = scalar.fill(pass, cr.data(), ci.data(), points, t.list());
  t.count = scalar.step(pass, 1, warm, t.list());
  return t;
}

// The point-iterations the step makes from `from` over n iterations: n for
// each point staying inside, fewer for one escaping on the way.
std::int64_t step_work(const TileList& from, int n) {
  const fractal::EscapeTest test(fractal::escape_radius);
  std::int64_t work = 0;
  for (std::size_t k = 0; k < from.count; ++k) {
    double p = from.zr[k];
    double q = from.zi[k];
    const double u = from.cr[k];
    const double v = from.ci[k];
    int m = 0;
    while (m < n) {
      ++m;
      const double np = u + (p * p - q * q);
      q = v + (p * q + p * q);
      p = np;
      if (test.classify(p, q) != fractal::Escape::inside) break;
    }
    work += m;
  }
  return work;
}

// The step on range(1) = 0 (the window's list) or 1 (interior), for range(0)
// iterations in one round, from a fresh copy of the list each time; with
// `record`, the step that also records each escape's iteration and modulus.
void step_round(benchmark::State& state, fractal::KernelPath path, bool record) {
  if (!runs(path, state)) return;
  const int n = static_cast<int>(state.range(0));
  const TileList from = tile_list(state.range(1) != 0, warm + n);
  const fractal::detail::PathPasses& passes =
      path == fractal::KernelPath::avx512 ? fractal::detail::avx512_passes
      : path == fractal::KernelPath::avx2 ? fractal::detail::avx2_passes
      : path == fractal::KernelPath::sse2 ? fractal::detail::sse2_passes
                                          : fractal::detail::scalar_passes;
  TileList t = from;
  std::vector<std::uint32_t> iteration(t.colour.size());
  std::vector<double> modulus(t.colour.size());
  fractal::detail::Pass pass{fractal::EscapeTest(fractal::escape_radius), warm + n,
                             t.colour.data()};
  if (record) {
    pass.iteration = iteration.data();
    pass.modulus = modulus.data();
  }
  const auto step = record ? passes.step_recording : passes.step;
  for (auto _ : state) {
    std::memcpy(t.zr.data(), from.zr.data(), from.count * sizeof(double));
    std::memcpy(t.zi.data(), from.zi.data(), from.count * sizeof(double));
    std::memcpy(t.cr.data(), from.cr.data(), from.count * sizeof(double));
    std::memcpy(t.ci.data(), from.ci.data(), from.count * sizeof(double));
    std::memcpy(t.index.data(), from.index.data(), from.count * sizeof(std::uint32_t));
    t.count = from.count;
    benchmark::DoNotOptimize(step(pass, warm + 1, warm + n, t.list()));
  }
  state.counters["points"] = static_cast<double>(from.count);
  state.SetItemsProcessed(state.iterations() * step_work(from, n));
}

void list_step(benchmark::State& state, fractal::KernelPath path) {
  step_round(state, path, false);
}
void list_step_recording(benchmark::State& state, fractal::KernelPath path) {
  step_round(state, path, true);
}

// The step's arithmetic alone, AVX2, g vectors of four points at a time
// held in registers for all `n` iterations: the update, the squares reused,
// the test against `below` and the branch on it, which never leaves the loop
// (a lane outside only counts). Returns a sum of the results, so that nothing
// is left out.
template <int g>
__attribute__((target("avx2"))) double register_loop(const TileList& t, int n, double below,
                                                     std::uint64_t& outside) {
  const __m256d b = _mm256_set1_pd(below);
  __m256d sum = _mm256_setzero_pd();
  for (std::size_t k = 0; k + 4 * g <= t.count; k += 4 * g) {
    __m256d p[g], q[g], u[g], v[g], d[g];
    for (int i = 0; i < g; ++i) {
      p[i] = _mm256_loadu_pd(t.zr.data() + k + 4 * i);
      q[i] = _mm256_loadu_pd(t.zi.data() + k + 4 * i);
      u[i] = _mm256_loadu_pd(t.cr.data() + k + 4 * i);
      v[i] = _mm256_loadu_pd(t.ci.data() + k + 4 * i);
      d[i] = _mm256_sub_pd(_mm256_mul_pd(p[i], p[i]), _mm256_mul_pd(q[i], q[i]));
    }
    for (int m = 0; m < n; ++m) {
      __m256d in = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
      for (int i = 0; i < g; ++i) {
        const __m256d pq = _mm256_mul_pd(p[i], q[i]);
        p[i] = _mm256_add_pd(u[i], d[i]);
        q[i] = _mm256_add_pd(v[i], _mm256_add_pd(pq, pq));
        const __m256d pp = _mm256_mul_pd(p[i], p[i]);
        const __m256d qq = _mm256_mul_pd(q[i], q[i]);
        d[i] = _mm256_sub_pd(pp, qq);
        in = _mm256_and_pd(in, _mm256_cmp_pd(_mm256_add_pd(pp, qq), b, _CMP_LT_OQ));
      }
      if (_mm256_movemask_pd(in) != 0xF) [[unlikely]]
        ++outside;
    }
    for (int i = 0; i < g; ++i) sum = _mm256_add_pd(sum, _mm256_add_pd(p[i], q[i]));
  }
  double lanes[4];
  _mm256_storeu_pd(lanes, sum);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

// register_loop on the list of list_step, range(0) iterations (the points
// of the last incomplete group of 4 * g are left out).
template <int g>
void list_loop(benchmark::State& state) {
  if (!__builtin_cpu_supports("avx2")) {
    state.SkipWithError("this CPU has no AVX2");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  const TileList t = tile_list(state.range(1) != 0, warm + n);
  const double below = fractal::EscapeTest(fractal::escape_radius).inside_below();
  std::uint64_t outside = 0;
  for (auto _ : state) benchmark::DoNotOptimize(register_loop<g>(t, n, below, outside));
  state.counters["points"] = static_cast<double>(t.count / (4 * g) * (4 * g));
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(t.count / (4 * g) * (4 * g)) * n);
}

// Same arguments for both, in the same run: {iterations, interior}.
// The loop with four vectors, as the AVX2 step holds them, and with five (at
// times faster here), so that the step is held against the faster loop.
BENCHMARK(list_loop<4>)->Args({1000, 0})->Args({1000, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK(list_loop<5>)->Args({1000, 0})->Args({1000, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(list_step, avx512, fractal::KernelPath::avx512)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(list_step, avx2, fractal::KernelPath::avx2)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(list_step, sse2, fractal::KernelPath::sse2)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(list_step_recording, avx2, fractal::KernelPath::avx2)
    ->Args({1000, 0})
    ->Unit(benchmark::kMicrosecond);

// register_loop on the interior list on range(0) threads at once (0: every
// thread), 1000 iterations each: what the machine gives a pure compute loop
// on every thread, beside the engine's tiles/N/I/0.
void loop_threads(benchmark::State& state) {
  if (!__builtin_cpu_supports("avx2")) {
    state.SkipWithError("this CPU has no AVX2");
    return;
  }
  gridkit::set_thread_count(static_cast<int>(state.range(0)));
  const int threads = gridkit::thread_count();
  gridkit::set_thread_count(0);
  state.counters["threads"] = threads;
  const int n = 1000;
  const TileList t = tile_list(true, warm + n);
  const double below = fractal::EscapeTest(fractal::escape_radius).inside_below();
  for (auto _ : state) {
    std::vector<std::jthread> pool;
    for (int i = 0; i < threads; ++i) {
      pool.emplace_back([&] {
        std::uint64_t outside = 0;
        benchmark::DoNotOptimize(register_loop<4>(t, n, below, outside));
      });
    }
  }
  state.SetItemsProcessed(state.iterations() * threads *
                          static_cast<std::int64_t>(t.count / 16 * 16) * n);
}
BENCHMARK(loop_threads)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
