// loadtxt on a real matrix text file against reading the same file's bytes
// alone, on the default thread count and on given ones; and the same file
// read by the table rules, as gridkit.loadtxt in Python reads it. The file comes from
// GRIDKIT_BENCH_FILE (the fractal program's fractal_ft.dat, or the random file
// below).
//
//   bench_loadtxt --write-random PATH   writes that random-values file: a
//                                       1000 x 1000 matrix of random bit patterns
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "gridkit/utils.hpp"
#include "gridkit/utils/thread_count.hpp"

namespace {

const char* bench_file() { return std::getenv("GRIDKIT_BENCH_FILE"); }

double peak_rss_mb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// The floor: the file's bytes read through one reused 256 KiB buffer.
void BM_read_bytes(benchmark::State& state) {
  if (bench_file() == nullptr) return state.SkipWithError("GRIDKIT_BENCH_FILE is not set");
  constexpr std::size_t buffer_bytes = std::size_t{256} * 1024;
  const std::unique_ptr<char[]> buffer(new char[buffer_bytes]);
  std::size_t size = 0;
  for (auto _ : state) {
    const int fd = ::open(bench_file(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return state.SkipWithError("cannot open GRIDKIT_BENCH_FILE");
    size = 0;
    for (ssize_t got; (got = ::read(fd, buffer.get(), buffer_bytes)) > 0;) {
      size += static_cast<std::size_t>(got);
    }
    ::close(fd);
    benchmark::DoNotOptimize(buffer.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_read_bytes)->Unit(benchmark::kMillisecond);

template <class Read>
void load(benchmark::State& state, Read&& read) {
  if (bench_file() == nullptr) return state.SkipWithError("GRIDKIT_BENCH_FILE is not set");
  double matrix_mb = 0;
  for (auto _ : state) {
    const gridkit::RealMatrix d = read();
    benchmark::DoNotOptimize(d.data());
    matrix_mb = static_cast<double>(d.size()) * 8.0 / (1024.0 * 1024.0);
  }
  state.counters["matrix_MB"] = matrix_mb;
  state.counters["threads"] = gridkit::thread_count();
  state.counters["peak_rss_MB"] = peak_rss_mb();
}

gridkit::RealMatrix classic() {
  gridkit::RealMatrix d;
  gridkit::loadtxt(bench_file(), d);
  return d;
}

// The table rules with gridkit.loadtxt's defaults in Python: blank-separated
// fields, '#' comments.
gridkit::RealMatrix table() {
  gridkit::LoadOptions o;
  o.comments = "#";
  return gridkit::read_matrix(bench_file(), o);
}

// loadtxt on the default thread count (every CPU this process may use).
void BM_loadtxt(benchmark::State& state) { load(state, classic); }
BENCHMARK(BM_loadtxt)->Unit(benchmark::kMillisecond);

// loadtxt on a given thread count.
void BM_loadtxt_threads(benchmark::State& state) {
  gridkit::set_thread_count(static_cast<int>(state.range(0)));
  load(state, classic);
  gridkit::set_thread_count(0);
}
BENCHMARK(BM_loadtxt_threads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(15)
    ->Unit(benchmark::kMillisecond);

// The table rules on a given thread count (0: every CPU).
void BM_table_threads(benchmark::State& state) {
  gridkit::set_thread_count(static_cast<int>(state.range(0)));
  load(state, table);
  gridkit::set_thread_count(0);
}
BENCHMARK(BM_table_threads)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Values with (almost) no repeats, so that no cache of values helps.
void write_random(const char* path) {
  gridkit::RealMatrix m(1000, 1000);
  std::mt19937_64 gen(12345);
  for (std::size_t k = 0; k < m.size(); ++k) {
    const std::uint64_t bits = gen();
    std::memcpy(m.data() + k, &bits, sizeof bits);
  }
  gridkit::savetxt(path, m);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-random") == 0) {
    write_random(argv[2]);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
