// write_npy and read_npy of an N x N matrix against their floors: the same
// bytes written from a ready buffer with one write(2), and read with one
// pread(2) into one. read_npy for a C-order file (write_npy's, copied to the
// matrix's columns) and a Fortran-order one (read straight into them). Files
// go to the working directory: run from the file system of interest.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "gridkit/utils.hpp"

namespace {

constexpr const char* bench_file = "bench_npy.npy";

gridkit::RealMatrix random_matrix(int n) {
  gridkit::RealMatrix m(n, n);
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (std::size_t k = 0; k < m.size(); ++k) m.data()[k] = uniform(gen);
  return m;
}

std::int64_t file_bytes(int n) {
  return static_cast<std::int64_t>(gridkit::npy_header_bytes) + std::int64_t{8} * n * n;
}

void write_npy(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const gridkit::RealMatrix m = random_matrix(n);
  for (auto _ : state) gridkit::write_npy(bench_file, m);
  state.SetBytesProcessed(state.iterations() * file_bytes(n));
  std::remove(bench_file);
}

void write_floor(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<char> bytes(static_cast<std::size_t>(file_bytes(n)), 1);
  for (auto _ : state) {
    const int fd = ::open(bench_file, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      state.SkipWithError("write failed");
    }
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * file_bytes(n));
  std::remove(bench_file);
}

// The file of an n x n matrix in C order, or in Fortran order: the same
// header with True, the values column by column.
void make_file(int n, bool fortran) {
  const gridkit::RealMatrix m = random_matrix(n);
  gridkit::write_npy(bench_file, m);
  if (!fortran) return;
  std::string header =
      gridkit::npy_header(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n));
  header.replace(header.find("False"), 5, "True ");
  const int fd = ::open(bench_file, O_WRONLY | O_TRUNC);
  const bool ok =
      ::write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size()) &&
      ::write(fd, m.data(), m.size() * 8) == static_cast<ssize_t>(m.size() * 8);
  ::close(fd);
  if (!ok) std::fputs("bench_npy: cannot write the Fortran-order file\n", stderr);
}

void read_npy(benchmark::State& state, bool fortran) {
  const int n = static_cast<int>(state.range(0));
  make_file(n, fortran);
  for (auto _ : state) benchmark::DoNotOptimize(gridkit::read_npy(bench_file).data());
  state.SetBytesProcessed(state.iterations() * file_bytes(n));
  std::remove(bench_file);
}

void read_npy_c(benchmark::State& state) { read_npy(state, false); }
void read_npy_fortran(benchmark::State& state) { read_npy(state, true); }

void read_floor(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  make_file(n, false);
  for (auto _ : state) {
    std::vector<char> bytes(static_cast<std::size_t>(file_bytes(n)));  // as a matrix is allocated
    const int fd = ::open(bench_file, O_RDONLY);
    if (fd < 0 ||
        ::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
      state.SkipWithError("read failed");
    }
    ::close(fd);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * file_bytes(n));
  std::remove(bench_file);
}

BENCHMARK(write_npy)->Arg(1000)->Arg(2000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(write_floor)->Arg(1000)->Arg(2000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(read_npy_c)->Arg(1000)->Arg(2000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(read_npy_fortran)->Arg(1000)->Arg(2000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(read_floor)->Arg(1000)->Arg(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
