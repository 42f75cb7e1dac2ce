// The matrix writer against the cost of writing its bytes from a ready
// buffer, on 1, 2 and all threads (argument 0), for the program's result and
// for random values; the field formatter alone, and through the writer's
// field cache. Files go to the working directory: run from the file system
// of interest (e.g. /dev/shm or a disk directory).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "escape_time.hpp"
#include "gridkit/constants.hpp"
#include "gridkit/mesh.hpp"
#include "gridkit/utils.hpp"
#include "matrix_text/internal/field_cache.hpp"

namespace {

constexpr const char* bench_file = "bench_savetxt.dat";

// The program's 1000 x 1000 result.
const gridkit::RealMatrix& fractal_result() {
  static const gridkit::RealMatrix result = [] {
    const int n = fractal::grid_points;
    gridkit::RealMatrix x(n, n);
    gridkit::RealMatrix y(n, n);
    gridkit::meshgrid(gridkit::linspace(fractal::x_min, fractal::x_max, n),
                      gridkit::linspace(fractal::y_min, fractal::y_max, n), x, y);
    gridkit::RealMatrix out(n, n);
    fractal::escape_time_fast(x, y, fractal::max_iterations, fractal::escape_radius, nullptr, out);
    return out;
  }();
  return result;
}

double from_bits(std::uint64_t bits) {
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// Finite doubles of uniformly random bits: every exponent, full mantissas.
std::vector<double> random_finite(std::size_t n) {
  std::mt19937_64 gen(42);
  std::vector<double> v;
  v.reserve(n);
  while (v.size() < n) {
    const double x = from_bits(gen());
    if (std::isfinite(x)) v.push_back(x);
  }
  return v;
}

const gridkit::RealMatrix& random_matrix() {
  static const gridkit::RealMatrix m = [] {
    gridkit::RealMatrix r(1000, 1000);
    const std::vector<double> v = random_finite(r.size());
    std::copy(v.begin(), v.end(), r.data());
    return r;
  }();
  return m;
}

// savetxt of d on state.range(0) threads (0: all).
void savetxt_on_threads(benchmark::State& state, const gridkit::RealMatrix& d) {
  gridkit::set_thread_count(static_cast<int>(state.range(0)));
  for (auto _ : state) gridkit::savetxt(bench_file, d);
  gridkit::set_thread_count(0);
  std::FILE* f = std::fopen(bench_file, "rb");
  std::fseek(f, 0, SEEK_END);
  state.SetBytesProcessed(state.iterations() * std::ftell(f));
  std::fclose(f);
  std::remove(bench_file);
}

void savetxt_fractal(benchmark::State& state) { savetxt_on_threads(state, fractal_result()); }
void savetxt_random(benchmark::State& state) { savetxt_on_threads(state, random_matrix()); }

// The floor: the same bytes, already formatted, written with one open, as few
// writes as the kernel takes, and one close.
void write_ready_buffer(benchmark::State& state) {
  gridkit::savetxt(bench_file, fractal_result());
  std::vector<char> bytes;
  {
    std::FILE* f = std::fopen(bench_file, "rb");
    std::fseek(f, 0, SEEK_END);
    bytes.resize(static_cast<std::size_t>(std::ftell(f)));
    std::rewind(f);
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
      state.SkipWithError("cannot read back the file");
    }
    std::fclose(f);
  }
  for (auto _ : state) {
    const int fd = ::open(bench_file, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (done != bytes.size()) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
  std::remove(bench_file);
}

void format_values(benchmark::State& state, const std::vector<double>& values) {
  char field[gridkit::field_width];
  std::size_t i = 0;
  for (auto _ : state) {
    gridkit::format_field(values[i], field);
    benchmark::DoNotOptimize(field);
    if (++i == values.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// The same values through the writer's field cache: what a miss adds to
// format_field, and what a hit saves.
void cache_values(benchmark::State& state, const std::vector<double>& values) {
  char field[gridkit::detail::FieldCache::entry_text];
  gridkit::detail::FieldCache cache;
  std::size_t i = 0;
  for (auto _ : state) {
    cache.put(values[i], field);
    benchmark::DoNotOptimize(field);
    if (++i == values.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// More values than the cache holds, so that a run of it misses throughout.
const std::vector<double>& random_values() {
  static const std::vector<double> values = random_finite(1 << 16);
  return values;
}

// The values of the program's result, in file order.
const std::vector<double>& fractal_values() {
  static const std::vector<double> values(fractal_result().data(),
                                          fractal_result().data() + 4096 * 16);
  return values;
}

void format_field_random(benchmark::State& state) { format_values(state, random_values()); }
void format_field_fractal(benchmark::State& state) { format_values(state, fractal_values()); }
void field_cache_random(benchmark::State& state) { cache_values(state, random_values()); }
void field_cache_fractal(benchmark::State& state) { cache_values(state, fractal_values()); }

BENCHMARK(savetxt_fractal)->Arg(1)->Arg(2)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(savetxt_random)->Arg(1)->Arg(2)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(write_ready_buffer)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(format_field_random);
BENCHMARK(format_field_fractal);
BENCHMARK(field_cache_random);
BENCHMARK(field_cache_fractal);

}  // namespace
