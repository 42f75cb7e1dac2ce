// loadtxt and savetxt of whole files in one process, for each thread count:
// the calls that matrix_text_run makes, without the process's start, its
// first touch of fresh memory and its exit (tools/bench_matrix_text.sh times
// those whole). Cases are named
//
//   loadtxt/KIND/N/threads:T    read an N x N file of KIND
//   savetxt/KIND/N/threads:T    write an N x N matrix of KIND (made untimed)
//
// for KIND random-bits, uniform, fractal; N 100, 1000; T 1, 2, 4, 8 and all
// (the default, every CPU the process may run on). Times are wall-clock, as
// the calls run on several threads. Files go to the working directory (run
// from the file system of interest) and are removed at exit; a file is made
// only when a case that needs it runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "gridkit/utils.hpp"
#include "matrix_kinds.hpp"

namespace {

using gridkit_bench::MatrixKind;

struct Case {
  const char* name;
  MatrixKind kind;
};
constexpr Case kinds[] = {{"random-bits", MatrixKind::random_bits},
                          {"uniform", MatrixKind::uniform},
                          {"fractal", MatrixKind::fractal}};
constexpr int sizes[] = {100, 1000};
constexpr int thread_counts[] = {1, 2, 4, 8, 0};

std::string scratch_name(const std::string& what) {
  return "matrix_text_threads." + std::to_string(::getpid()) + "." + what;
}

struct Input {
  gridkit::RealMatrix matrix;
  std::string file;
  std::int64_t bytes = 0;
};

// Matrices and their files, made once per (kind, size) on first use.
std::map<std::pair<MatrixKind, int>, Input>& inputs() {
  static std::map<std::pair<MatrixKind, int>, Input> made;
  return made;
}

const Input& input(const Case& c, int n) {
  auto [at, is_new] = inputs().try_emplace({c.kind, n});
  Input& in = at->second;
  if (is_new) {
    gridkit::set_thread_count(0);
    in.matrix = gridkit_bench::make_matrix(c.kind, n);
    in.file = scratch_name(std::string(c.name) + "." + std::to_string(n) + ".dat");
    gridkit::savetxt(in.file, in.matrix);
    in.bytes = static_cast<std::int64_t>(std::filesystem::file_size(in.file));
  }
  return in;
}

void count(benchmark::State& state, const Input& in) {
  state.SetBytesProcessed(state.iterations() * in.bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.matrix.size()));
}

void load(benchmark::State& state, Case c, int n, int threads) {
  const Input& in = input(c, n);
  gridkit::set_thread_count(threads);
  for (auto _ : state) {
    gridkit::RealMatrix d;
    gridkit::loadtxt(in.file, d);
    benchmark::DoNotOptimize(d.data());
  }
  gridkit::set_thread_count(0);
  count(state, in);
}

void save(benchmark::State& state, Case c, int n, int threads) {
  const Input& in = input(c, n);
  const std::string out = scratch_name("out");
  gridkit::set_thread_count(threads);
  for (auto _ : state) gridkit::savetxt(out, in.matrix);
  gridkit::set_thread_count(0);
  std::remove(out.c_str());
  count(state, in);
}

}  // namespace

int main(int argc, char** argv) {
  for (const Case& c : kinds) {
    for (const int n : sizes) {
      for (const int t : thread_counts) {
        const std::string suffix = std::string("/") + c.name + "/" + std::to_string(n) +
                                   "/threads:" + (t == 0 ? "all" : std::to_string(t));
        for (const auto& [name, fn] : {std::pair{"loadtxt", &load}, std::pair{"savetxt", &save}}) {
          benchmark::RegisterBenchmark((name + suffix).c_str(), fn, c, n, t)
              ->UseRealTime()
              ->Unit(benchmark::kMillisecond);
        }
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [key, in] : inputs()) std::remove(in.file.c_str());
  return 0;
}
