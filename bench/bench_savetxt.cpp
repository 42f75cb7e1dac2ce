// The matrix writer against the cost of writing its bytes from a ready
// buffer, and the field formatter alone. Files go to the working directory:
// run from the file system of interest (e.g. /dev/shm or a disk directory).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "escape_time.hpp"
#include "gridkit/constants.hpp"
#include "gridkit/mesh.hpp"
#include "gridkit/utils.hpp"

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

void savetxt_fractal(benchmark::State& state) {
  const gridkit::RealMatrix& d = fractal_result();
  for (auto _ : state) gridkit::savetxt(bench_file, d);
  std::FILE* f = std::fopen(bench_file, "rb");
  std::fseek(f, 0, SEEK_END);
  state.SetBytesProcessed(state.iterations() * std::ftell(f));
  std::fclose(f);
  std::remove(bench_file);
}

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

// Finite doubles of uniformly random bits: every exponent, full mantissas.
void format_field_random(benchmark::State& state) {
  static const std::vector<double> values = [] {
    std::mt19937_64 gen(42);
    std::vector<double> v;
    while (v.size() < 4096) {
      const std::uint64_t bits = gen();
      double x;
      std::memcpy(&x, &bits, sizeof x);
      if (std::isfinite(x)) v.push_back(x);
    }
    return v;
  }();
  format_values(state, values);
}

// The values of the program's result, in file order.
void format_field_fractal(benchmark::State& state) {
  static const std::vector<double> values = [] {
    const gridkit::RealMatrix& d = fractal_result();
    return std::vector<double>(d.data(), d.data() + 4096 * 16);
  }();
  format_values(state, values);
}

BENCHMARK(savetxt_fractal)->Unit(benchmark::kMillisecond);
BENCHMARK(write_ready_buffer)->Unit(benchmark::kMillisecond);
BENCHMARK(format_field_random);
BENCHMARK(format_field_fractal);

}  // namespace
